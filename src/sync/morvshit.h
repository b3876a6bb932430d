// The Morvshit syncer: how a session's syncer is made.
#pragma once

#include <memory>

struct Session;
class Syncer;

// The session's syncer: its pull downloads MorvShitListData, its report sends the players changed in game.
std::unique_ptr<Syncer> startMorvshit(const std::shared_ptr<Session>& session);

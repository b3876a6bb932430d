// The Morvbid syncer: how a session's syncer is made and which saved files the service watches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"

struct Session;
class Syncer;

// The session's syncer: its pull downloads MorvbidData, its report uploads what the game saved.
std::unique_ptr<Syncer> startMorvbid(const std::shared_ptr<Session>& session);
// The account files, then the character files, below a _forever_ folder.
Res<std::vector<std::string>> morvbidFiles(const std::string& forever);

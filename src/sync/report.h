// The Morvbid syncer: its report reads the account files that changed and sends what they hold
// to the site in a fixed order of uploads, then sends the new trace lines of the changed
// character files; it remembers, for its session only, what the site has taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/json.h"
#include "platform/stamp.h"
#include "sync/download.h"
#include "sync/sync.h"

struct Session;

// POST of a JSON text exactly as given; with an answer, only a 200 counts and its JSON body (at
// most 1 MiB) is read into it.
Error postBody(const Session& ses, const std::string& path, std::string body, Json* answer);

class MorvbidSync : public Syncer {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit MorvbidSync(const std::shared_ptr<Session>& session);

    Error pull(bool event) override;
    Error report() override;
    bool waiting() override { return download_.waiting(); }

    Error reportAccount();
    Error reportTrace();

    // The wall clock, which goes on while the computer sleeps: the daily full resend of the
    // ledger and the date limits of the saved entries are measured on it.
    WallClock wall = [] { return std::chrono::system_clock::now(); };

private:
    std::shared_ptr<Session> ses_;
    Download download_;
    // Per account file, its stamp when last read; none: read every file at the next report.
    std::optional<std::map<std::string, Stamp>> read_;
    // Per account file, the newest seen-price time that the site has stored.
    std::map<std::string, int64_t> seenSent_;
    // Per ledger entry (key hash), the content hash the site holds; none: send the whole ledger.
    std::optional<std::unordered_map<uint64_t, uint64_t>> ledgerSent_;
    std::chrono::system_clock::time_point ledgerFull_{};
    std::map<std::string, Stamp> traceRead_;
    std::map<std::string, std::unordered_set<uint64_t>> traceSent_;
};

/*
 * Keeps the shit list in step with the site: pull fetches the site's list through Download, and
 * report uploads the changes found in the account files. Two memories spare work in report: a
 * file's stamp skips reading it, and the hash of its last accepted body skips sending it. Both
 * live in the syncer, so a new one looks at the files afresh.
 */
#include "sync/morvshit.h"

#include <map>
#include <mutex>

#include "base/crypto.h"
#include "core/logging.h"
#include "platform/stamp.h"
#include "takeover/control.h"
#include "takeover/savedvars.h"
#include "sync/download.h"
#include "sync/playerlist.h"
#include "sync/report.h"
#include "sync/session.h"
#include "sync/sync.h"
#include "updates/addondata.h"

namespace {

class MorvshitSync : public Syncer {
public:
    explicit MorvshitSync(const std::shared_ptr<Session>& session)
        : ses_(session), download_(session, completeList, sameWithoutTime) {}

    Error pull(bool) override {
        auto f = download_.fetch();
        if (!f.ok()) return f.err;
        if (!f.value.written) return {};
        logLine("The shit list changed on the site; Data.lua is updated. /reload in game to load it.");
        return {};
    }

    Error report() override {
        const std::string& wow = ses_->wow;
        {
            // The lock covers the check alone and is released before the files are read and
            // uploaded.
            std::lock_guard<std::mutex> lock(addonMu);
            auto cut = takeoverCut(wow);
            if (!cut.ok()) return cut.err;
            if (cut.value) return errCut();
        }
        std::vector<Error> errs;
        auto files = savedFiles(wow, 1);
        errs.push_back(files.err);
        for (const auto& file : files.value) {
            // Taken before the file is read, so a save during the upload shows as a new stamp next
            // time.
            Stamp st = stampOf(file);
            auto was = read_.find(file);
            if (st.zero() || (was != read_.end() && was->second == st)) continue;
            Error err = reportFile(file);
            // These two end the round at once; other errors are collected so that one bad file
            // does not hold up the rest.
            if (err.is(kUnauthorized) || err.is(kCut)) return err;
            if (err) errs.push_back(err);
            else read_[file] = st;
        }
        return joinErrors(errs);
    }

    bool waiting() override { return download_.waiting(); }

private:
    Error reportFile(const std::string& file) {
        std::string body;
        {
            auto text = readUploaded(ses_->wow, file);
            if (!text.ok()) return text.err;
            auto parsed = LuaParser(text.value).variables();
            if (!parsed.ok()) return errorf("%s: %w", file, parsed.err);
            ShitChanges c = shitChanges(shitListDB(parsed.value));
            if (c.empty()) return {};
            body = shitUpload(c);
        }
        std::string hash = crypto::sha256Hex(body);
        auto was = sent_.find(file);
        // A rewritten file has a new stamp but may give the same body, which is not sent twice.
        if (was != sent_.end() && was->second == hash) return {};
        Json answer;
        if (Error err = postBody(*ses_, "/api/game/entries", body, &answer)) return errorf("upload: %w", err);
        int64_t n[4] = {0, 0, 0, 0};
        const char* names[4] = {"created", "updated", "deleted", "skipped"};
        for (int i = 0; i < 4; i++)
            if (Error err = readInt(answer, names[i], n[i])) return errorf("upload: %w", err);
        // Stored after the four counts were read, so a failed upload or unreadable answer is tried
        // again on the next report.
        sent_[file] = hash;
        if (n[0] + n[1] + n[2] + n[3] > 0)
            logf("Sent the game's shit list changes: %d new, %d updated, %d deleted, %d skipped.", n[0], n[1], n[2], n[3]);
        return {};
    }

    std::shared_ptr<Session> ses_;
    Download download_;
    std::map<std::string, Stamp> read_;  // per account file, its stamp when last handled without error
    std::map<std::string, std::string> sent_;  // per account file, the SHA-256 of the body the site took
};

}  // namespace

std::unique_ptr<Syncer> startMorvshit(const std::shared_ptr<Session>& session) {
    return std::make_unique<MorvshitSync>(session);
}

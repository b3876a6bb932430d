#include "sync/report.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/logging.h"
#include "platform/sys.h"
#include "takeover/control.h"
#include "takeover/savedvars.h"
#include "sync/records.h"
#include "sync/session.h"
#include "sync/trace.h"
#include "sync/wire.h"
#include "updates/addondata.h"

using namespace std::chrono_literals;

Error postBody(const Session& ses, const std::string& path, std::string body, Json* answer) {
    http::Headers h;
    h.set("Content-Type", "application/json");
    auto sent = ses.request("POST", path, std::move(body), &h, std::chrono::seconds(60));
    if (!sent.ok()) return sent.err;
    http::Response& r = *sent.value;
    if (!answer) {
        if (r.status < 300) return {};
        return Error(r.statusLine());
    }
    if (r.status != 200) return Error(r.statusLine());
    const int64_t limit = 1048576;
    auto got = r.readAll(limit);
    if (!got.ok()) return got.err;
    if (int64_t(got.value.size()) > limit) return Error("the answer is too large");
    auto j = parseJson(got.value);
    if (!j.ok()) return j.err;
    *answer = std::move(j.value);
    return {};
}

namespace {

// The integer member of an answer record; absent or null is 0.
Res<int64_t> counted(const Json& answer, std::string_view name) {
    if (!answer.is_object() && !answer.is_null())
        return errorf("cannot read %s into the answer", answer.is_array() ? "an array" : "a value");
    int64_t n = 0;
    if (Error err = readInt(answer, name, n)) return err;
    return n;
}

// Posts one body and reads a count from the answer when a name is given.
Res<int64_t> upload(const Session& ses, const std::string& path, std::string body, const char* count) {
    if (!count) return Res<int64_t>(0, postBody(ses, path, std::move(body), nullptr));
    Json answer;
    if (Error err = postBody(ses, path, std::move(body), &answer)) return err;
    return counted(answer, count);
}

// {"name":[items]} from JSON texts.
template <class It, class F>
std::string listBody(std::string_view name, It first, It last, F&& text) {
    size_t size = name.size() + 8;
    for (It i = first; i != last; ++i) size += text(*i).size() + 1;
    std::string out;
    out.reserve(size);
    out += "{\"";
    out += name;
    out += "\":[";
    for (It i = first; i != last; ++i) {
        if (i != first) out += ',';
        out += text(*i);
    }
    out += "]}";
    return out;
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// What the account files read in one report hold, gathered in file order.
struct Collected {
    std::vector<std::string> deleted;
    std::vector<std::string> listOps;
    std::vector<QueueOp> queueOps;
    std::map<std::string, Progress> progress;
    JsonText chars;  // the body of the characters' upload, written as they are read
    size_t charCount = 0;
    Ledger ledger;
    std::map<std::string, int64_t> stacks;
    std::map<std::string, VendorPrice> vendor;
    std::vector<SeenRow> seen;
    std::vector<std::pair<std::string, int64_t>> noted;  // file, newest seen time

    // size: the bytes of the file. Its characters' records take less than that in practice, so
    // room of that size is taken at once: a large body is never copied as it grows, and only the
    // part written is ever touched.
    void add(const LuaValue& db, const std::string& file, uint64_t size, int64_t now, int64_t since) {
        for (auto& id : deletedLists(db)) deleted.push_back(std::move(id));
        for (auto& op : ::listOps(db)) listOps.push_back(std::move(op));
        for (auto& op : ::queueOps(db)) queueOps.push_back(std::move(op));
        for (auto& [id, p] : listsProgress(db)) {
            auto was = progress.find(id);
            if (was == progress.end()) progress.emplace(id, std::move(p));
            else if (p.at > was->second.at) was->second = std::move(p);
        }
        // The account folder: two levels above the file (SavedVariables, then the account).
        chars.out.reserve(chars.out.size() + size_t(size) + 64);
        if (chars.out.empty()) {
            chars.beginObject();
            chars.key("chars");
            chars.beginArray();
        }
        charCount += inventories(db, sys::baseName(sys::dirName(sys::dirName(file))), now, chars);
        ledger.now = now;
        ledgerEntries(db, ledger);
        for (auto& [item, n] : itemStacks(db)) stacks[item] = n;
        for (auto& [item, v] : vendorPrices(db, now)) {
            auto was = vendor.find(item);
            if (was == vendor.end()) vendor.emplace(item, v);
            else if (v.time > was->second.time) was->second = v;
        }
        int64_t newest = since;
        auto rows = seenPrices(db, since, newest);
        if (!rows.empty()) {
            seen.insert(seen.end(), rows.begin(), rows.end());
            noted.emplace_back(file, newest);
        }
    }
};

}  // namespace

MorvbidSync::MorvbidSync(const std::shared_ptr<Session>& session)
    : ses_(session), download_(session, completePrices, [](std::string_view a, std::string_view b) { return a == b; }) {}

Error MorvbidSync::pull(bool event) {
    auto f = download_.fetch();
    if (!f.ok()) return f.err;
    if (!f.value.written) return {};
    if (event) logLine("Shopping lists changed on the site; Data.lua is updated. /reload in game to see them.");
    else logf("New prices saved (%d KB). WoW loads them at login or /reload.", uint64_t(f.value.size / 1024));
    return {};
}

Error MorvbidSync::report() {
    Error account = reportAccount();
    // A cut takeover holds everything back, and an ended link ends the report.
    if (account.is(kCut) || account.is(kUnauthorized)) return account;
    return joinErrors({account, reportTrace()});
}

Error MorvbidSync::reportAccount() {
    const Session& ses = *ses_;
    auto now = wall();
    if (!ledgerSent_ || now - ledgerFull_ > 24h) {
        ledgerSent_.emplace();
        ledgerFull_ = now;
        read_.reset();
    }
    if (!read_) read_.emplace();
    int64_t nowSecs = unixSeconds(now);

    std::vector<Error> readErrs;
    Collected got;
    // Only the entries whose content the site does not hold are kept.
    got.ledger.keep = [this](const LedgerSum& sum) {
        auto was = ledgerSent_->find(sum.key);
        return was == ledgerSent_->end() || was->second != sum.content;
    };
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(addonMu);
        auto cut = takeoverCut(ses.wow);
        if (!cut.ok()) return cut.err;
        if (cut.value) return errCut();
        auto files = savedFiles(ses.wow, 1);
        readErrs.push_back(files.err);
        for (const auto& file : files.value) {
            Stamp st = stampOf(file);
            auto was = read_->find(file);
            if (st.zero() || (was != read_->end() && was->second == st)) continue;
            LuaVars vars;
            {
                auto text = sys::readFile(file);
                if (!text.ok()) {
                    readErrs.push_back(text.err);
                    continue;
                }
                auto parsed = LuaParser(text.value).variables();
                if (!parsed.ok()) {
                    readErrs.push_back(errorf("%s: %w", file, parsed.err));
                    continue;
                }
                vars = std::move(parsed.value);
            }  // the text goes before the values are gathered
            auto since = seenSent_.find(file);
            got.add(morvbidDB(vars), file, st.size, nowSecs, since == seenSent_.end() ? 0 : since->second);
            (*read_)[file] = st;
            any = true;
        }
    }
    if (!any) return joinErrors(readErrs);

    std::vector<Error> errs = readErrs;
    bool failed = false;
    // Each failure is recorded in step order; an ended link ends the report there.
    auto failedWith = [&](Error err) {
        failed = true;
        errs.push_back(std::move(err));
        return errs.back().is(kUnauthorized);
    };
    auto stop = [&] {
        read_.reset();
        return joinErrors(errs);
    };

    if (!got.deleted.empty()) {
        JsonText j;
        j.beginObject();
        j.key("ids");
        j.beginArray();
        for (const auto& id : got.deleted) j.string(id);
        j.endArray();
        j.endObject();
        auto r = upload(ses, "/api/game/deleted", std::move(j.out), nullptr);
        if (r.err) {
            if (failedWith(errorf("report deleted lists: %w", r.err))) return stop();
        } else {
            logf("Told the site about %d list(s) deleted in game.", got.deleted.size());
        }
    }

    if (!got.listOps.empty()) {
        int64_t applied = 0;
        bool ended = false;
        for (size_t i = 0; i < got.listOps.size(); i += 200) {
            auto last = got.listOps.begin() + std::min(got.listOps.size(), i + 200);
            auto r = upload(ses, "/api/game/list-ops",
                            listBody("ops", got.listOps.begin() + i, last, [](const std::string& s) -> std::string_view { return s; }),
                            "applied");
            if (r.err) {
                ended = failedWith(errorf("report list edits: %w", r.err));
                break;
            }
            applied += r.value;
        }
        if (applied > 0) logf("Sent %d shopping list edit(s) made in game to the site.", applied);
        if (ended) return stop();
    }

    if (!got.progress.empty()) {
        std::string body = "{\"lists\":{";
        bool first = true;
        for (const auto& [id, p] : got.progress) {
            JsonText k;
            k.string(id);
            if (!first) body += ',';
            first = false;
            body += k.out;
            body += ':';
            body += p.json;
        }
        body += "}}";
        auto r = upload(ses, "/api/game/progress", std::move(body), nullptr);
        if (r.err && failedWith(errorf("report list progress: %w", r.err))) return stop();
    }

    bool ledgerFailed = false;
    {
        // The entries were checked against what the site holds as they were read, and nothing the
        // site took has been noted since: each of them is to be sent.
        std::vector<const Ledger::Entry*> changed;
        changed.reserve(got.ledger.entries.size());
        for (const auto& e : got.ledger.entries) changed.push_back(&e);
        ledgerSent_->reserve(ledgerSent_->size() + changed.size());
        int64_t stored = 0;
        bool ended = false;
        for (size_t i = 0; i < changed.size(); i += 5000) {
            auto first = changed.begin() + i, last = changed.begin() + std::min(changed.size(), i + 5000);
            JsonText body;
            body.out.reserve(size_t(last - first) * 256 + 16);
            body.beginObject();
            body.key("entries");
            body.beginArray();
            for (auto it = first; it != last; ++it) body.raw(got.ledger.json(**it));
            body.endArray();
            body.endObject();
            auto r = upload(ses, "/api/game/ledger", std::move(body.out), "stored");
            if (r.err) {
                ledgerFailed = true;
                ended = failedWith(errorf("upload ledger: %w", r.err));
                break;
            }
            for (auto it = first; it != last; ++it) (*ledgerSent_)[(*it)->sum.key] = (*it)->sum.content;
            stored += r.value;
        }
        if (stored == 1) logLine("Sent 1 ledger entry to the site.");
        else if (stored > 1) logf("Sent %d ledger entries to the site.", stored);
        if (ended) return stop();
    }

    bool charsFailed = false;
    if (got.charCount > 0 && !ledgerFailed) {
        got.chars.endArray();
        got.chars.endObject();
        auto r = upload(ses, "/api/game/chars", std::move(got.chars.out), nullptr);
        if (r.err) {
            charsFailed = true;
            if (failedWith(errorf("upload characters: %w", r.err))) return stop();
        } else {
            logf("Sent bags, bank and gold of %d character(s) to the site.", got.charCount);
        }
    }

    if (!got.queueOps.empty() && !ledgerFailed && !charsFailed) {
        std::stable_sort(got.queueOps.begin(), got.queueOps.end(), [](const QueueOp& a, const QueueOp& b) { return a.at < b.at; });
        int64_t applied = 0;
        bool ended = false;
        for (size_t i = 0; i < got.queueOps.size(); i += 200) {
            auto last = got.queueOps.begin() + std::min(got.queueOps.size(), i + 200);
            auto r = upload(ses, "/api/game/queue-ops",
                            listBody("ops", got.queueOps.begin() + i, last, [](const QueueOp& q) -> std::string_view { return q.json; }),
                            "applied");
            if (r.err) {
                ended = failedWith(errorf("report craft queue edits: %w", r.err));
                break;
            }
            applied += r.value;
        }
        if (applied > 0) logf("Sent %d craft queue edit(s) made in game to the site.", applied);
        if (ended) return stop();
    }

    if (!got.stacks.empty()) {
        JsonText j;
        j.beginObject();
        j.key("stacks");
        j.beginObject();
        for (const auto& [item, n] : got.stacks) {
            j.key(item);
            j.integer(n);
        }
        j.endObject();
        j.endObject();
        auto r = upload(ses, "/api/game/stacks", std::move(j.out), nullptr);
        if (r.err && failedWith(errorf("upload stack sizes: %w", r.err))) return stop();
    }

    if (!got.vendor.empty()) {
        JsonText j;
        j.beginObject();
        j.key("vendor");
        j.beginObject();
        for (const auto& [item, v] : got.vendor) {
            j.key(item);
            j.beginArray();
            j.number(v.price);
            j.integer(v.time);
            j.endArray();
        }
        j.endObject();
        j.endObject();
        auto r = upload(ses, "/api/game/vendor", std::move(j.out), "stored");
        if (r.err) {
            if (failedWith(errorf("upload vendor prices: %w", r.err))) return stop();
        } else if (r.value > 0) {
            logf("Sent %d vendor price(s) to the site.", r.value);
        }
    }

    if (!got.seen.empty()) {
        JsonText j;
        j.out.reserve(got.seen.size() * 48 + 16);
        j.beginObject();
        j.key("seen");
        j.beginArray();
        for (const auto& row : got.seen) {
            j.beginArray();
            for (int64_t v : row) j.integer(v);
            j.endArray();
        }
        j.endArray();
        j.endObject();
        auto r = upload(ses, "/api/game/seen", std::move(j.out), "stored");
        if (r.err) {
            if (failedWith(errorf("upload prices seen in game: %w", r.err))) return stop();
        } else {
            for (const auto& [file, newest] : got.noted) seenSent_[file] = newest;
            if (r.value > 0) logf("Sent %d price(s) seen in game to the site.", r.value);
        }
    }

    if (failed) read_.reset();
    return joinErrors(errs);
}

Error MorvbidSync::reportTrace() {
    const Session& ses = *ses_;
    std::vector<Error> errs;
    auto files = savedFiles(ses.wow, 3);
    errs.push_back(files.err);
    int64_t stored = 0;
    for (const auto& file : files.value) {
        Stamp st = stampOf(file);
        auto was = traceRead_.find(file);
        if (st.zero() || (was != traceRead_.end() && was->second == st)) continue;
        std::string source = traceSource(ses.wow, file);
        if (source.empty() || source.size() > 200 || !validUtf8(source)) continue;
        std::vector<TraceLine> lines;
        {
            auto text = readUploaded(ses.wow, file);
            if (text.err.is(kCut)) return text.err;
            if (!text.ok()) {
                errs.push_back(text.err);
                continue;
            }
            auto parsed = LuaParser(text.value).variables();
            if (!parsed.ok()) {
                errs.push_back(errorf("%s: %w", file, parsed.err));
                continue;
            }
            lines = traceLines(parsed.value);
        }
        std::unordered_set<uint64_t> old = std::move(traceSent_[file]);
        std::unordered_set<uint64_t>& held = traceSent_[file];
        held.clear();
        std::vector<std::pair<const TraceLine*, uint64_t>> send;
        for (const auto& l : lines) {
            if (l.line.size() > kTraceLineMax) {
                logf("Trace of %s: a line of %d bytes is over the limit and stays in game only.", source, l.line.size());
                continue;
            }
            uint64_t id = l.id();
            if (old.count(id)) held.insert(id);
            else send.emplace_back(&l, id);
        }
        bool all = true;
        for (size_t i = 0; i < send.size();) {
            std::vector<const TraceLine*> batch{send[i].first};
            size_t bytes = send[i].first->line.size();
            size_t end = i + 1;
            while (end < send.size() && batch.size() < kTraceBatchLines && bytes + send[end].first->line.size() <= kTraceLineMax) {
                bytes += send[end].first->line.size();
                batch.push_back(send[end].first);
                end++;
            }
            auto r = upload(ses, "/api/game/trace", traceBody(batch, source), "stored");
            if (r.err) {
                errs.push_back(errorf("upload trace of %s: %w", source, r.err));
                if (r.err.is(kUnauthorized)) return joinErrors(errs);
                all = false;
                break;
            }
            for (size_t k = i; k < end; k++) held.insert(send[k].second);
            stored += r.value;
            i = end;
        }
        if (all) traceRead_[file] = st;
    }
    if (stored > 0) logf("Sent %d trace line(s) to the site.", stored);
    return joinErrors(errs);
}

/*
 * Builds the JSON body of one player list upload from the parsed saved variables. shitListDB finds
 * the list's table, shitChanges picks out the players and deletions to send, and shitUpload writes
 * them as text. The picked entries hold views of the table's strings instead of copies, so the Lua
 * values must stay alive and unchanged until the text is written.
 */
#include "sync/playerlist.h"

#include <algorithm>

#include "sync/records.h"
#include "sync/wire.h"

LuaValue shitListDB(const LuaVars& vars) {
    auto ui = vars.find("MorvUIDB");
    LuaValue old = ui != vars.end() ? field(field(ui->second, "parked"), "MorvShitListDB") : LuaValue();
    LuaValue db;
    // A parked record wins as soon as it is a table. If its value is missing, the result is nil
    // and the old global is not consulted.
    if (old.isTable()) {
        db = field(old, "value");
    } else {
        auto g = vars.find("MorvShitListDB");
        if (g != vars.end()) db = g->second;
    }
    return db.isTable() ? db : LuaValue();
}

ShitChanges shitChanges(const LuaValue& db) {
    ShitChanges c;
    LuaValue players = field(db, "players");
    if (players.isTable()) {
        for (auto p : players.table()) {
            const LuaValue& v = p.value;
            if (!v.isTable()) continue;
            ShitEntry e;
            e.id = textOf(field(v, "id"));
            e.name = textOf(field(v, "name"));
            // The dirty mark counts only as a real boolean true, so a saved number 1 does not mark
            // an entry that has an id.
            if (e.name.empty() || (!e.id.empty() && !boolOf(field(v, "dirty")))) continue;
            e.guid = textOf(field(v, "guid"));
            // A list up to its first entry that is no text.
            for (double k = 1;; k++) {
                // For a missing list or a key past its end, slot gives nil, which is no string and
                // so ends this otherwise endless loop.
                const LuaValue& n = slot(field(v, "formerNames"), k);
                if (!n.isString()) break;
                e.formerNames.push_back(n.getString());
            }
            e.reason = textOf(field(v, "reason"));
            e.note = textOf(field(v, "note"));
            e.evidence = textOf(field(v, "evidence"));
            e.addedBy = textOf(field(v, "addedBy"));
            e.time = intOf(field(v, "time"));
            e.updated = intOf(field(v, "updated"));
            c.entries.push_back(std::move(e));
        }
    }
    // Sorting makes the text independent of the order in which the table is walked.
    std::stable_sort(c.entries.begin(), c.entries.end(), [](const ShitEntry& a, const ShitEntry& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    LuaValue deleted = field(db, "deleted");
    if (deleted.isTable())
        for (auto d : deleted.table())
            if (d.key.isString() && !d.key.getString().empty()) c.deleted[std::string(d.key.getString())] = intOf(d.value);
    return c;
}

std::string shitUpload(const ShitChanges& c) {
    JsonText j;
    // Leaves out an empty member, while text below writes it as an empty string.
    auto opt = [&](std::string_view name, std::string_view v) {
        if (v.empty()) return;
        j.key(name);
        j.string(v);
    };
    auto text = [&](std::string_view name, std::string_view v) {
        j.key(name);
        j.string(v);
    };
    j.beginObject();
    j.key("entries");
    j.beginArray();
    for (const auto& e : c.entries) {
        j.beginObject();
        opt("id", e.id);
        text("name", e.name);
        opt("guid", e.guid);
        if (!e.formerNames.empty()) {
            j.key("formerNames");
            j.beginArray();
            for (auto n : e.formerNames) j.string(n);
            j.endArray();
        }
        text("reason", e.reason);
        text("note", e.note);
        text("evidence", e.evidence);
        opt("addedBy", e.addedBy);
        j.key("time");
        j.integer(e.time);
        j.key("updated");
        j.integer(e.updated);
        j.endObject();
    }
    j.endArray();
    j.key("deleted");
    j.beginObject();
    for (const auto& [id, v] : c.deleted) {
        j.key(id);
        j.integer(v);
    }
    j.endObject();
    j.endObject();
    // The buffer is a member of j, so without the move it would be copied.
    return std::move(j.out);
}

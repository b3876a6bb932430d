// The single instance and the local control protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "base/errors.h"

struct App;
struct StartRequest;

extern const ErrorKind kRefusal;
extern const ErrorKind kUnknownRequest;  // 404 with the header: "the running MorvForge does not know this request"  // a 422 answer of the running instance; its text is the refusal

// Claims the single instance; false when the request went to the instance that runs.
Res<bool> claim(const std::string& dir, const StartRequest& start);
// Starts the control server of the instance.
Error serve(App& a);
// Stops accepting at once and lets running answers finish, within the time given.
void shutdownServer(App& a, std::chrono::milliseconds within);
// One exchange with the running instance: a POST of the command (or GET for "status").
Res<std::string> ask(const std::string& dir, const std::string& method, const std::string& command,
                     const std::string& body, std::chrono::milliseconds timeout);
// Whether the content of morvforge.url is a control address: http://127.0.0.1:<port>/<32 hex>/.
bool validAddress(const std::string& text);
// Whether a base name is that of a connect-code file: code-<digits>.tmp.
bool validCodeName(const std::string& name);
// Reads the connect-code file that a request body names, and removes it.
Res<std::string> takeCode(const std::string& dir, const std::string& body);
// Takes the instance lock morvforge.lock; false when another process holds it, or (a normal start)
// while a self-update holds the update locks. Hashes the program file once it is taken.
Res<bool> takeInstance(const std::string& dir);
// The running program file's SHA-256 and size as takeInstance read them; empty and 0 in a "dev" build.
std::pair<std::string, int64_t> takenIdentity();
// Closes the instance lock, so that a started copy can take the instance.
void releaseInstance();

// Stores a connect code in a private file of the folder; returns its path.
Res<std::string> writeCode(const std::string& dir, const std::string& code);

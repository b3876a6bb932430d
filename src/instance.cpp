#include "instance.h"

#include "app.h"
#include "config.h"
#include "logging.h"
#include "sys.h"

const ErrorKind kRefusal{"refusal"};

namespace {
sys::File* g_instanceLock = nullptr;  // held until the process ends
}

Res<bool> claim(const std::string& dir, const StartRequest&) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto f = createPrivate(sys::join(dir, "morvforge.lock"), sys::kReadWrite);
        if (!f.ok()) return f.err;
        auto locked = sys::tryLock(f.value);
        if (!locked.ok()) return locked.err;
        if (locked.value) {
            g_instanceLock = new sys::File(std::move(f.value));
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Error("MorvForge is already running, but it does not answer");
        sys::sleepMs(250);
    }
}

Error serve(App&) { return {}; }

void shutdownServer(App&, std::chrono::milliseconds) {}

Res<std::string> ask(const std::string& dir, const std::string&, const std::string&, const std::string&,
                     std::chrono::milliseconds) {
    auto url = sys::readFile(sys::join(dir, "morvforge.url"));
    if (!url.ok()) return url.err;
    return Error("no valid address in morvforge.url");
}

Res<std::string> writeCode(const std::string& dir, const std::string& code) {
    for (int attempt = 0; attempt < 10000; attempt++) {
        uint32_t r = 0;
        sys::randomBytes(&r, sizeof r);
        std::string path = sys::join(dir, "code-" + std::to_string(r) + ".tmp");
        auto f = sys::openFile(path, sys::kWrite | sys::kCreate | sys::kExclusive, 0600);
        if (!f.ok()) {
            if (f.err.is(kExist)) continue;
            return f.err;
        }
        Error err = sys::restrict(path, false);
        if (!err) err = f.value.write(code);
        Error closed = f.value.close();
        if (!err) err = closed;
        if (err) {
            sys::remove(path);
            return err;
        }
        return path;
    }
    return Error("no free name for the code file");
}

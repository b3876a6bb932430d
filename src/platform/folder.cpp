#include "platform/folder.h"

#include "base/text.h"

Error layoutError(std::string text) { return Error(std::move(text), {&kLayoutError}); }
Error linkError(const std::string& path) { return layoutError(path + " is a link; replace it with a real folder"); }

namespace folder {

std::function<void(std::string_view name)> g_opened;

Folder::Folder(Folder&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        close();
        h_ = o.h_;
        path_ = std::move(o.path_);
        o.h_ = -1;
    }
    return *this;
}

Folder::~Folder() { close(); }

bool Folder::isOpen() const { return h_ != -1; }

namespace {
// Windows reads these names as devices in every folder, whatever extension follows.
bool deviceName(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equalFold(base, d)) return true;
    if (base.size() >= 4 && (equalFold(base.substr(0, 3), "COM") || equalFold(base.substr(0, 3), "LPT"))) {
        std::string_view n = base.substr(3);
        if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return true;
        if (n == "\xc2\xb9" || n == "\xc2\xb2" || n == "\xc2\xb3") return true;  // superscript 1, 2, 3
    }
    return false;
}

bool allowedPart(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7f) return false;
        switch (c) {
            case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
    }
    // Windows drops a trailing dot or space, so "a." would be another name for "a".
    if (part.back() == '.' || part.back() == ' ') return false;
    return !deviceName(part);
}
}  // namespace

std::string joinParts(const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string parentOf(const std::string& name) {
    size_t at = name.rfind('/');
    return at == std::string::npos ? std::string() : name.substr(0, at);
}

std::string baseOf(const std::string& name) {
    size_t at = name.rfind('/');
    return at == std::string::npos ? name : name.substr(at + 1);
}

Res<std::vector<std::string>> splitName(std::string_view name, const std::string& root) {
    std::vector<std::string> parts;
    if (name.empty() || name == ".") return parts;
    size_t from = 0;
    for (;;) {
        size_t slash = name.find('/', from);
        std::string_view part = name.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (!allowedPart(part))
            return Error(format("the name %q is not allowed inside %s", name, root), {&kBadName});
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return parts;
}

std::string Folder::pathOf(std::string_view name) const {
    if (name.empty() || name == ".") return path_;
    std::string n(name);
    for (char& c : n)
        if (c == '/') c = sys::separator();
    return sys::join(path_, n);
}

namespace {
Error walkIn(const Folder& f, const std::string& dir, const std::string& rel,
             const std::function<Res<Step>(const std::string&, const Entry&)>& fn, bool& stop) {
    auto entries = f.readDir(dir);
    if (!entries.ok()) return entries.err;
    for (const auto& e : entries.value) {
        std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        auto step = fn(path, e);
        if (!step.ok()) return step.err;
        if (step.value == Step::kStop) {
            stop = true;
            return {};
        }
        if (e.kind == sys::Kind::dir && step.value == Step::kGo) {
            std::string sub = dir.empty() ? e.name : dir + "/" + e.name;
            if (auto err = walkIn(f, sub, path, fn, stop)) return err;
            if (stop) return {};
        }
    }
    return {};
}
}  // namespace

Error walk(const Folder& f, std::string_view name,
           const std::function<Res<Step>(const std::string& path, const Entry& entry)>& fn) {
    bool stop = false;
    return walkIn(f, std::string(name == "." ? "" : name), "", fn, stop);
}

}  // namespace folder

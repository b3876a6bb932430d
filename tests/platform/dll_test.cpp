// The DLLs the Windows build loads come from the system folder only: a file of the same name
// beside the program (a downloads folder holds anything) is never loaded in its place.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/instance.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testutil.h"

using testutil::TempDir;
using namespace std::chrono_literals;

#ifdef _WIN32
namespace {
void copyFile(const std::string& from, const std::string& to) {
    std::wstring a(from.begin(), from.end()), b(to.begin(), to.end());
    ASSERT_TRUE(CopyFileW(a.c_str(), b.c_str(), FALSE)) << from << " -> " << to;
}

// The program's answer to one client option, started from its folder.
std::string client(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env) {
    sys::SpawnOptions o;
    o.env = env;
    o.pipeOut = true;
    auto p = sys::spawn(program, args, o);
    if (!p.ok()) return p.err.message();
    auto out = p.value.out().readAll(1 << 20);
    if (!p.value.wait(60s).ok()) p.value.kill();
    return out.value;
}
}  // namespace

// Wine prefers its own copies of the DLLs it implements. A program of this name is told to
// take files on the search path first, as Windows does; elsewhere the key means nothing.
class PreferFiles {
public:
    explicit PreferFiles(const std::vector<std::wstring>& dlls) {
        if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kApp) + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        const wchar_t order[] = L"native,builtin";
        for (const auto& dll : dlls) RegSetValueExW(key, dll.c_str(), 0, REG_SZ, (const BYTE*)order, sizeof order);
        RegCloseKey(key);
        set_ = true;
    }
    ~PreferFiles() {
        if (set_) RegDeleteTreeW(HKEY_CURRENT_USER, kApp);
    }

    static constexpr const wchar_t* kApp = L"Software\\Wine\\AppDefaults\\morvplant.exe";

private:
    bool set_ = false;
};

// WinHTTP is a DLL the program uses, and libgcrypt's random source loads NETAPI32 by name;
// neither is one of the system's known DLLs.
TEST(SysDlls, PlantedDllsBesideTheProgramAreNotLoaded_WindowsOnly) {
    TempDir folder, home;
    std::string program = folder / "morvplant.exe";
    copyFile(testutil::programPath(), program);
    const char* planted[] = {"winhttp.dll", "netapi32.dll"};
    for (const char* name : planted) copyFile(MORV_PLANTED_DLL, folder / name);
    PreferFiles prefer({L"winhttp", L"netapi32"});

    auto env = testutil::configEnv(home.path());
    sys::SpawnOptions o;
    o.env = env;
    auto instance = sys::spawn(program, {}, o);
    ASSERT_TRUE(instance.ok()) << instance.err.message();
    std::string url = sys::join(testutil::configDir(home.path()), "morvforge.url");
    bool serving = testutil::waitFor([&] { return validAddress(testutil::readText(url)); }, 60s);
    EXPECT_TRUE(serving) << "the instance did not start";
    if (serving) {
        // The client side speaks HTTP through WinHTTP.
        std::string status = client(program, {"-status"}, env);
        EXPECT_EQ(status.rfind("MorvForge is running, process " + std::to_string(instance.value.pid()) + "\n", 0), 0u)
            << status;
        EXPECT_EQ(client(program, {"-quit"}, env), "");
    }
    auto code = instance.value.wait(30s);
    if (!code.ok()) {
        instance.value.kill();
        instance.value.wait();
    }
    EXPECT_TRUE(code.ok() && code.value == 0);
    // The name of the mark is the name the DLL was asked for, in the asker's case.
    auto names = sys::listDir(folder.path());
    ASSERT_TRUE(names.ok());
    for (const auto& name : names.value) {
        bool mark = name.size() > 7 && name.substr(name.size() - 7) == ".loaded";
        EXPECT_FALSE(mark) << name.substr(0, name.size() - 7) << " beside the program was loaded";
    }
}
#else
TEST(SysDlls, PlantedDllsBesideTheProgramAreNotLoaded_WindowsOnly) {
    GTEST_SKIP() << "DLL search order is a Windows matter";
}
#endif

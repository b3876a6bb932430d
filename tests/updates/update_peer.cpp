// A small peer process for the self-update tests, on both builds:
//   update_peer exit <code> <text>   writes the text (with "\n" for each "|") and exits with the code
//   update_peer lock <path>...       locks the files as the program does, says "locked\n", and holds
//                                    them until its standard input ends
//   update_peer swap <program> <next> <previous>
//                                    swaps the program files as the hand-over does (a test build
//                                    may be told to die in the middle), exits 0 or 1
// Started under the program's name it stands for a newer program that ends at once at its start.
#include <string>

#include "platform/sys.h"
#include "updates/updatefolder.h"

int main(int argc, char** argv) {
    sys::initProcess(argc, argv);
    const auto& args = sys::args();
    if (args.size() >= 2 && args[0] == "exit") {
        std::string text = args.size() > 2 ? args[2] : "";
        for (char& c : text)
            if (c == '|') c = '\n';
        (void)sys::writeStdout(text);
        sys::exitNow(std::stoi(args[1]));
    }
    if (args.size() >= 2 && args[0] == "lock") {
        std::vector<sys::File> held;
        for (size_t i = 1; i < args.size(); i++) {
            auto f = sys::openFile(args[i], sys::kReadWrite | sys::kCreate, 0644);
            if (!f.ok()) sys::exitNow(2);
            auto got = sys::tryLock(f.value);
            if (!got.ok() || !got.value) sys::exitNow(3);
            held.push_back(std::move(f.value));
        }
        (void)sys::writeStdout("locked\n");
        char buf[64];
        for (;;) {
            auto n = sys::readStdinSome(buf, sizeof buf);
            if (!n.ok() || n.value == 0) break;
        }
        sys::exitNow(0);
    }
    if (args.size() == 4 && args[0] == "swap") sys::exitNow(swapProgram(args[1], args[2], args[3]) ? 1 : 0);
    sys::exitNow(1);  // any other start: a program that ends during its start
}

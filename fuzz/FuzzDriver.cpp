// A small stand-in for libFuzzer: feeds a fuzz target its seed corpus, then pseudo-random
// and mutated inputs for a bounded time, so every build (and CI) runs every target.
//
//   <Name>Fuzz [FILE|DIR]...    seeds (files, or every file in a directory)
//   PYX_FUZZ_SECONDS            time for generated inputs (default 5; 0 = seeds only)
//   PYX_FUZZ_SEED               seed of the random source (default 12411)
//   PYX_FUZZ_MAX_LEN            longest generated input (default 4096)
//   PYX_FUZZ_CRASH_DIR          where the input of a crash is saved (default .)
//
// A target reports a fault by crashing (abort, trap, sanitizer report); the input that
// did it is written to PYX_FUZZ_CRASH_DIR/crash-<Name>-<hash> and its path printed, and
// running the driver on that file reproduces it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

typedef std::vector<uint8_t> Input;

// The input now running, kept where a crash handler can reach it without allocating.
const uint8_t* currentData = nullptr;
size_t currentSize = 0;
char crashPath[4096];
const char* targetName = "target";

const uint8_t Interesting[] = {0, 1, '\t', '\n', '\r', ' ', '"', '%', '+', '-', '.', '/', '0', '1',
    '7', '9', ':', '=', '\\', 'a', 'z', 'A', 'Z', 0x7f, 0x80, 0xe4, 0xff};

// Writes the current input to the crash file; only async-signal-safe calls.
void saveCurrentInput()
{
    static bool saved = false;
    if (saved || !currentData) {
        return;
    }
    saved = true;
    int fd = open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < currentSize) {
            ssize_t n = write(fd, currentData + done, currentSize - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    const char* note = "fuzz driver: crashing input saved to ";
    ssize_t ignored = write(2, note, strlen(note));
    ignored = write(2, crashPath, strlen(crashPath));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

void onSignal(int signo)
{
    saveCurrentInput();
    signal(signo, SIG_DFL);
    raise(signo);
}

uint64_t hashOf(const Input& in)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : in) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

void run(const Input& in)
{
    // The crash file is named before the run, so the handler only writes.
    const char* dir = getenv("PYX_FUZZ_CRASH_DIR");
    snprintf(crashPath, sizeof crashPath, "%s/crash-%s-%016llx", dir && *dir ? dir : ".",
        targetName, static_cast<unsigned long long>(hashOf(in)));
    // A copy of exactly the input's size, so that reads past its end are caught.
    uint8_t* copy = new uint8_t[in.empty() ? 1 : in.size()];
    if (!in.empty()) {
        memcpy(copy, in.data(), in.size());
    }
    currentData = copy;
    currentSize = in.size();
    LLVMFuzzerTestOneInput(in.empty() ? nullptr : copy, in.size());
    currentData = nullptr;
    delete[] copy;
}

bool readFile(const std::string& path, Input& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

void addSeeds(const std::string& path, std::vector<Input>& seeds)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "fuzz driver: no seed %s\n", path.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Input in;
        if (readFile(path, in)) {
            seeds.push_back(in);
        }
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.push_back(path + "/" + e->d_name);
        }
    }
    closedir(d);
    // Directory order is not stable; sorted names keep a run repeatable from its seed.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        addSeeds(name, seeds);
    }
}

long envNumber(const char* name, long fallback)
{
    const char* v = getenv(name);
    return v && *v ? strtol(v, nullptr, 10) : fallback;
}

class Mutator {
public:
    Mutator(uint64_t seed, size_t maxLen) : random_(seed), maxLen_(maxLen) { }

    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }

    uint8_t byte()
    {
        return below(2) ? Interesting[below(sizeof Interesting)] : static_cast<uint8_t>(random_());
    }

    Input randomInput()
    {
        // Mostly short inputs: the parsers' edges lie in the first few bytes.
        size_t len = below(4) ? below(16) : below(maxLen_ + 1);
        Input in(len);
        bool printable = below(2);
        for (uint8_t& b : in) {
            b = printable ? static_cast<uint8_t>(below(3) ? Interesting[below(sizeof Interesting)]
                                                          : 0x20 + below(95))
                          : byte();
        }
        return in;
    }

    Input mutate(const Input& from, const std::vector<Input>& pool)
    {
        Input in = from;
        size_t steps = 1 + below(4);
        for (size_t s = 0; s < steps; s++) {
            switch (below(7)) {
            case 0: // flip a bit
                if (!in.empty())
                    in[below(in.size())] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 1: // replace a byte
                if (!in.empty())
                    in[below(in.size())] = byte();
                break;
            case 2: // insert a byte
                if (in.size() < maxLen_)
                    in.insert(in.begin() + below(in.size() + 1), byte());
                break;
            case 3: // delete a stretch
                if (!in.empty()) {
                    size_t at = below(in.size());
                    size_t n = 1 + below(in.size() - at);
                    in.erase(in.begin() + at, in.begin() + at + n);
                }
                break;
            case 4: // repeat a stretch
                if (!in.empty() && in.size() < maxLen_) {
                    size_t at = below(in.size());
                    size_t n = 1 + below(std::min(in.size() - at, maxLen_ - in.size()));
                    Input part(in.begin() + at, in.begin() + at + n);
                    in.insert(in.begin() + below(in.size() + 1), part.begin(), part.end());
                }
                break;
            case 5: // splice with another input
                if (!pool.empty()) {
                    const Input& other = pool[below(pool.size())];
                    size_t keep = below(in.size() + 1);
                    size_t from2 = below(other.size() + 1);
                    in.resize(keep);
                    in.insert(in.end(), other.begin() + from2, other.end());
                }
                break;
            default: // truncate
                in.resize(below(in.size() + 1));
                break;
            }
        }
        if (in.size() > maxLen_) {
            in.resize(maxLen_);
        }
        return in;
    }

private:
    std::mt19937_64 random_;
    size_t maxLen_;
};

} // namespace

int main(int argc, char** argv)
{
    const char* slash = strrchr(argv[0], '/');
    targetName = slash ? slash + 1 : argv[0];
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(saveCurrentInput);
    }
    signal(SIGABRT, onSignal);
    signal(SIGSEGV, onSignal);
    signal(SIGBUS, onSignal);
    signal(SIGFPE, onSignal);
    signal(SIGILL, onSignal);

    std::vector<Input> seeds;
    for (int i = 1; i < argc; i++) {
        addSeeds(argv[i], seeds);
    }
    long seconds = envNumber("PYX_FUZZ_SECONDS", 5);
    uint64_t seed = static_cast<uint64_t>(envNumber("PYX_FUZZ_SEED", 12411));
    size_t maxLen = static_cast<size_t>(envNumber("PYX_FUZZ_MAX_LEN", 4096));

    run(Input());
    for (const Input& in : seeds) {
        run(in);
    }
    uint64_t runs = 1 + seeds.size();

    Mutator m(seed, maxLen);
    std::vector<Input> pool = seeds;
    const size_t PoolLimit = 4096;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seconds > 0 && std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 256; batch++) {
            Input in = (pool.empty() || m.below(4) == 0)
                ? m.randomInput()
                : m.mutate(pool[m.below(pool.size())], pool);
            run(in);
            runs++;
            // Without coverage feedback the pool only wanders: keep some inputs as new parents.
            if (m.below(16) == 0) {
                if (pool.size() < PoolLimit) {
                    pool.push_back(in);
                } else {
                    pool[m.below(pool.size())] = in;
                }
            }
        }
    }
    fprintf(stderr, "fuzz driver: %s: %llu inputs (%zu seeds), %ld s, seed %llu\n", targetName,
        static_cast<unsigned long long>(runs), seeds.size(), seconds,
        static_cast<unsigned long long>(seed));
    return 0;
}

/*
 * Gives the updater tests their files, encodings and external programs. MinisignSigner builds on
 * the rest: it runs the minisign tool through run_program, hands over data with write_file and
 * collects the results with read_file. The parts that spawn processes are compiled only outside
 * Windows.
 */
#include "test_support.h"

#include <sodium.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare environ; run_program passes it on so that the child
// inherits the environment.
extern char** environ;
#endif

namespace talmira::updater::test {

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("talmira-test-" + std::to_string(random()) + std::to_string(random()));
    // create_directory answers false for an existing folder. Throwing then keeps the destructor
    // from deleting a folder this object did not make.
    if (!std::filesystem::create_directory(path_))
        throw std::runtime_error("temporary folder already there: " + path_.string());
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

#if !defined(_WIN32)
// argv must name at least the program, since args[0] is what gets looked up. The pointers borrow
// from argv, which outlives the spawn call.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit status and also gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string base64(std::string_view bytes) {
    // The macro's length counts the terminating NUL: 3 bytes need 4 characters plus 1, so 5.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The span only borrows the text, which must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

#if !defined(_WIN32)
MinisignSigner::MinisignSigner(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    // -W makes the key without a password, so no prompt waits on the empty input; -f overwrites
    // existing key files.
    const int status = run_program({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(),
                                    "-s", (dir_ / "key.sec").string()});
    if (status != 0) throw std::runtime_error("minisign -G failed; is minisign installed?");
}

std::string MinisignSigner::pubkey_config() const {
    return base64(read_file(dir_ / "key.pub"));
}

std::string MinisignSigner::signature_file(std::string_view data, std::string_view trusted_comment,
                                           bool legacy) const {
    // The file names are fixed, so a further call on the same signer overwrites the previous
    // payload and signature.
    const auto file = dir_ / "payload";
    const auto sig = dir_ / "payload.minisig";
    write_file(file, data);
    std::vector<std::string> argv{
        "minisign", "-S",         "-s", (dir_ / "key.sec").string(), "-m", file.string(),
        "-x",       sig.string(), "-t", std::string(trusted_comment)};
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
}
#endif

}  // namespace talmira::updater::test

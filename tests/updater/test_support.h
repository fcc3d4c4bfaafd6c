#pragma once
// Helpers shared by the updater tests: a temporary folder, files, and running the real
// tools (minisign, zip) that serve as independent peers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::updater::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs a program found on PATH with these arguments (no shell), input from /dev/null and
// output discarded; answers its exit status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

std::string base64(std::string_view bytes);

// The error text, or "<no error>" when the call succeeded: a failed expectation then
// reports instead of reading an error that is not there.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

std::span<const std::uint8_t> as_bytes(std::string_view text);

// A passwordless key pair made by the minisign tool, and signatures made with it.
class MinisignSigner {
  public:
    explicit MinisignSigner(std::filesystem::path dir);
    // The configuration form of the public key: base64 of the whole .pub file.
    std::string pubkey_config() const;
    // The .minisig text for `data`: prehashed ("ED") unless `legacy` ("Ed").
    std::string signature_file(std::string_view data, std::string_view trusted_comment,
                               bool legacy = false) const;

  private:
    std::filesystem::path dir_;
};

}  // namespace talmira::updater::test

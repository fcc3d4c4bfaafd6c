/*
 * Runs the SMTP server script as a child process and learns what it received from files alone.
 * start() makes a temporary folder, has openssl write a certificate there when TLS is asked for,
 * spawns the script with pipes on its standard input and output, and reads the port from its first
 * line. After that received() rereads the mails folder at each call, so the object holds no copy
 * of the messages. The destructor ends the child before it removes the folder.
 */
#include "mail_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "child_spawn.h"

namespace talmira::testing {
namespace {

namespace fs = std::filesystem;

// Bounds the wait for the server's first line; the openssl run before it has no limit.
constexpr auto kStartLimit = std::chrono::seconds(30);

// A file that cannot be opened reads as "", which log_tail() and received() count on.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

MailServer::MailServer(MailServerOptions options) {
    if (options.require_starttls) options.starttls = true;
    implicit_tls_ = options.implicit_tls;
    if (!start(options)) port_ = 0;
}

bool MailServer::start(const MailServerOptions& options) {
    if (options.starttls && options.implicit_tls) {
        error_ = "starttls and implicit_tls exclude each other";
        return false;
    }
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "talmira-mail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("cannot make a folder: ") + std::strerror(errno);
        return false;
    }
    // Set only once the folder exists, so that the destructor removes nothing this object did not
    // make.
    folder_ = pattern;
    const fs::path log = folder_ / "server.log";

    std::vector<std::string> args = {kDebianPython, "-I", TALMIRA_SMTP_SERVER_SCRIPT, "--out",
                                     (folder_ / "mails").string()};
    if (options.starttls || options.implicit_tls) {
        const fs::path cert = folder_ / "cert.pem", key = folder_ / "key.pem";
        // Clients that connect by IP address compare it with the subjectAltName entries, hence the
        // addext option beside the CN.
        const pid_t openssl =
            spawn_child({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                         "-keyout", key.string(), "-out", cert.string()},
                        -1, -1, log, error_);
        int status = 0;
        if (openssl < 0) return false;
        // The certificate has to be complete before the server is given its path. Death by a
        // signal counts as failure too.
        if (::waitpid(openssl, &status, 0) != openssl || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            error_ = "openssl could not make a certificate: " + log_tail();
            return false;
        }
        // The certificate is self-signed, so it is itself what a client has to trust.
        ca_file_ = cert;
        args.insert(args.end(), {options.starttls ? "--starttls" : "--implicit-tls", cert.string(),
                                 key.string()});
    }
    if (!options.auth_user.empty())
        args.insert(args.end(), {"--auth", options.auth_user + ":" + options.auth_password});
    if (options.require_starttls) args.emplace_back("--require-starttls");

    int in[2], out[2];
    // Without O_CLOEXEC another child could inherit the write end of the server's standard input,
    // and closing ours would no longer give the server its end of input.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // The child's two ends are closed here right after the spawn; while we held out[1], reading
    // out[0] would not reach its end if the server died.
    pid_ = spawn_child(args, in[0], out[1], log, error_);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (pid_ < 0) {
        ::close(out[0]);
        return false;
    }

    // The first line it writes: "PORT <n>" once it listens.
    const std::string line = first_line(out[0], kStartLimit);
    ::close(out[0]);
    // "PORT 41234" gives 41234 after the five characters skipped; text that is no number gives 0
    // and fails below.
    if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) {
        error_ = "the SMTP server did not start: " + (line.empty() ? log_tail() : line);
        return false;
    }
    return true;
}

MailServer::~MailServer() {
    if (stdin_ >= 0) ::close(stdin_);
    end_child(pid_);
    if (!folder_.empty()) {
        // The overload with an error code does not throw for a file that cannot be removed, as a
        // destructor must not.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::string MailServer::url() const {
    return (implicit_tls_ ? "smtps://127.0.0.1:" : "smtp://127.0.0.1:") + std::to_string(port_);
}

std::string MailServer::log_tail() const {
    std::string text = read_file(folder_ / "server.log");
    if (text.size() > 2000) text.erase(0, text.size() - 2000);
    return text.empty() ? "(nothing on its standard error)" : text;
}

std::vector<ReceivedMail> MailServer::received() const {
    std::vector<fs::path> messages;
    std::error_code error;
    for (fs::directory_iterator it(folder_ / "mails", error), end; !error && it != end;
         it.increment(error)) {
        // NNNN.eml only: the hidden .part files are messages still being written.
        const std::string name = it->path().filename().string();
        // "0007.eml" is eight characters: four digits and the extension.
        if (name.size() == 8 && name.ends_with(".eml") &&
            std::all_of(name.begin(), name.begin() + 4,
                        [](char c) { return c >= '0' && c <= '9'; }))
            messages.push_back(it->path());
    }
    // The numbers have a fixed width, so sorting by name sorts by number.
    std::sort(messages.begin(), messages.end());
    std::vector<ReceivedMail> mails;
    for (const auto& eml : messages) {
        ReceivedMail mail;
        fs::path envelope_file = eml;
        envelope_file.replace_extension(".json");
        // With exceptions off, bad JSON gives a value that is no object: the mail is still
        // returned, with its raw text and an empty envelope.
        const auto envelope = nlohmann::json::parse(read_file(envelope_file), nullptr, false);
        if (envelope.is_object()) {
            mail.mail_from = envelope.value("mail_from", "");
            for (const auto& to : envelope.value("rcpt_tos", nlohmann::json::array()))
                mail.rcpt_tos.push_back(to.get<std::string>());
            if (envelope.contains("auth_user") && envelope["auth_user"].is_string())
                mail.auth_user = envelope["auth_user"].get<std::string>();
        }
        mail.raw = read_file(eml);
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::vector<ReceivedMail> MailServer::wait_for_mails(std::size_t count,
                                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Read once before looking at the clock, so even a zero limit returns what is there. After a
    // timeout the list is shorter than count.
    auto mails = received();
    while (mails.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mails = received();
    }
    return mails;
}

}  // namespace talmira::testing

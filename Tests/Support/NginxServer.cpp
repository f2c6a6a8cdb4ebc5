/*
 * Runs a real nginx for tests over a given document root, in plain HTTP or in HTTP/2 over TLS. The
 * constructor makes a private directory and tries to start the server; each attempt writes a
 * configuration, spawns the process and probes the port until it answers. Failures are not thrown
 * but left as text in failure_. The directory holds the certificate, configuration and logs, and
 * goes away with the object once the process has been stopped.
 */
#include "Tests/Support/NginxServer.h"

#include "Tests/Support/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The connection itself is the test: on loopback it succeeds only once something listens, and it
// is closed without sending anything.
bool accepts(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks the program up in PATH and does not wait for it. The caller has to reap the returned
// process with waitpid(); -1 means that it could not be started.
pid_t spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits for the program to end. Gives its exit status, or -1 both when it could not start and when
// a signal ended it, so 0 means success and nothing else.
int runQuietly(const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

NginxServer::NginxServer(fs::path documentRoot, Transport transport, std::chrono::seconds lifetime)
    : documentRoot_(fs::absolute(std::move(documentRoot))), transport_(transport)
{
    std::string pattern = (fs::temp_directory_path() / "vossel-nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        failure_ = "cannot make a directory for nginx";
        return;
    }
    directory_ = pattern;
    // Another process can take the chosen port before nginx binds it, so a failed start is tried
    // again. Each attempt picks a new port.
    for (int attempt = 0; attempt < 3 && !running(); ++attempt)
        start(transport, lifetime);
}

NginxServer::~NginxServer()
{
    // nginx must have ended before the directory is removed, since it keeps its logs there.
    stop();
    std::error_code ignored;
    if (!directory_.empty())
        fs::remove_all(directory_, ignored);
}

bool NginxServer::start(Transport transport, std::chrono::seconds lifetime)
{
    certificate_ = directory_ / "cert.pem";
    fs::path key = directory_ / "key.pem";
    // The certificate is made once and kept for later attempts. It names both localhost and
    // 127.0.0.1.
    if (transport == Transport::https2 && !fs::exists(certificate_) &&
        runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key.string(), "-out", certificate_.string(), "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}) != 0) {
        failure_ = "openssl could not make a certificate";
        return false;
    }
    port_ = unusedLoopbackPort();
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    std::string d = directory_.string();
    std::ofstream config(directory_ / "nginx.conf");
    // With daemon and master process off, nginx stays one foreground process under the one spawned
    // below, so pid_ can be used to stop it and to notice its end. All its logs and temporary
    // paths lie in the private directory, away from the system's own.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
           << "events { worker_connections 512; }\n"
           << "http {\n"
           << "  log_format vossel '$server_protocol $connection $request_uri $status';\n"
           << "  access_log " << d << "/access.log vossel;\n"
           << "  client_body_temp_path " << d << "/body; proxy_temp_path " << d << "/proxy;\n"
           << "  fastcgi_temp_path " << d << "/fastcgi; uwsgi_temp_path " << d << "/uwsgi; scgi_temp_path " << d << "/scgi;\n"
           << "  types { text/plain txt; image/png png; image/jpeg jpg; video/mp4 mp4; application/octet-stream bin; }\n"
           << "  default_type application/octet-stream;\n"
           << "  sendfile on; tcp_nopush on; keepalive_requests 10000;\n"
           << "  server {\n";
    if (transport == Transport::https2)
        config << "    listen " << listen << " ssl http2;\n"
               << "    ssl_certificate " << certificate_.string() << ";\n"
               << "    ssl_certificate_key " << key.string() << ";\n";
    else
        config << "    listen " << listen << ";\n";
    config << "    root " << documentRoot_.string() << ";\n  }\n}\n";
    // Closing flushes the text to disk; nginx could otherwise read an incomplete configuration.
    config.close();

    // timeout ends nginx after the lifetime even if the test dies without running the destructor.
    // The -e option sends errors from before the configuration is read to the same log that
    // failure_ quotes.
    pid_ = spawn({"timeout", "--signal=TERM", std::to_string(lifetime.count()), "nginx", "-p", d, "-e",
                  d + "/error.log", "-c", (directory_ / "nginx.conf").string()});
    if (pid_ <= 0) {
        failure_ = "cannot start nginx";
        pid_ = -1;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A result equal to pid_ means that the process has ended and is now reaped. pid_ is
        // cleared so that stop() can't signal a number that the system may have given to another
        // process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            failure_ = "nginx ended at start: " + readAll(directory_ / "error.log");
            pid_ = -1;
            return false;
        }
        if (accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both the port and the process are given up here, as the next attempt starts with new ones.
    failure_ = "nginx did not listen: " + readAll(directory_ / "error.log");
    stop();
    return false;
}

void NginxServer::stop()
{
    // Makes a second call, or a call after a failed start, do nothing.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

platform::URL NginxServer::url(std::string_view path) const
{
    std::string base = transport_ == Transport::https2 ? "https://localhost:" : "http://127.0.0.1:";
    // The result is dereferenced without a check, so path must form a valid URL when put after the
    // port; it should begin with "/".
    return *platform::URL::withString(base + std::to_string(port_) + std::string(path));
}

std::vector<std::string> NginxServer::accessLog() const
{
    std::vector<std::string> lines;
    // A missing log reads as no lines. Each line has protocol, connection number, request target
    // and status, so requests that share a connection number used the same connection.
    std::ifstream in(directory_ / "access.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace testing_support

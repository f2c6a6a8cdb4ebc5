// NginxServer: a real web server (nginx) for tests and benchmarks, serving a directory over HTTPS
// with HTTP/2 (or plain HTTP/1.1) on 127.0.0.1, on a free port. Its certificate is self-signed,
// made with openssl when the server starts, for "localhost" and 127.0.0.1; clients trust it by
// using `certificatePath()` as their CA bundle. The server runs under `timeout`, so it stops by
// itself after `lifetime`, and it is stopped in the destructor.
//
//   NginxServer server(root.path() / "www");
//   ASSERT_TRUE(server.running()) << server.failure();
//   configuration.CABundlePath = server.certificatePath().string();
//   load(server.url("/big.bin"));
//   server.accessLog();    // one line per request: "<protocol> <connection number> <uri> <status>"
#pragma once

#include "Platform/Foundation/URL.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class NginxServer {
public:
    enum class Transport { https2, http1 };

    explicit NginxServer(std::filesystem::path documentRoot, Transport transport = Transport::https2,
                         std::chrono::seconds lifetime = std::chrono::seconds(180));
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool running() const { return pid_ > 0; }
    // Why it did not start, when it did not.
    const std::string& failure() const { return failure_; }

    std::uint16_t port() const { return port_; }
    // "https://localhost:<port>" (or http://127.0.0.1:<port>) followed by `path`.
    platform::URL url(std::string_view path) const;
    const std::filesystem::path& certificatePath() const { return certificate_; }
    std::vector<std::string> accessLog() const;

    void stop();

private:
    bool start(Transport transport, std::chrono::seconds lifetime);

    std::filesystem::path documentRoot_;
    std::filesystem::path directory_;
    std::filesystem::path certificate_;
    Transport transport_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string failure_;
};

} // namespace testing_support

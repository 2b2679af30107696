// ksym serve against hostile and slow HTTP clients, on loopback with raw sockets and the
// machine's HTTP library: the host check and the token, bounded heads and bodies, clients
// that trickle, writes that time out, and names and media types taken as they are given.
// The server is stopped by its process id; every wait is bounded.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ksym_tool_run.h"
#include "raw_socket.h"
#include "support/watchdog.h"

namespace {

using ksymtest::ElapsedMs;
using ksymtest::KsymCli;
using ksymtest::RawClock;
using ksymtest::RawSocket;
using ksymtest::ResidentKb;
using ksymtest::ToolRun;
using nlohmann::json;

constexpr auto kNoHang = std::chrono::seconds(90);

struct Served {
    int port = 0;
    std::string token; // as printed in the address; empty when none is printed
    pid_t pid = 0;
};

class ServeClients : public KsymCli {
protected:
    // Runs ksym [common] serve [serveArguments], calls `body` once it serves, then stops it
    // with SIGTERM; it must end cleanly.
    ToolRun ServeAt(const std::vector<std::string>& serveArguments,
                    const std::function<void(const Served&)>& body,
                    const std::vector<std::string>& common = {}) {
        std::vector<std::string> all = common;
        all.push_back("serve");
        all.insert(all.end(), serveArguments.begin(), serveArguments.end());
        bool served = false;
        const ToolRun run = Ksym(all, [&](pid_t pid, const std::string& out) {
            std::smatch match;
            if (served || !std::regex_search(out, match,
                                             std::regex("ksym serving http://[^/]+:([0-9]+)/"
                                                        "(\\?token=([0-9a-f]+))?\n"))) {
                return;
            }
            served = true;
            body(Served{std::stoi(match[1]), match[3], pid});
            kill(pid, SIGTERM);
        });
        EXPECT_TRUE(served) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run;
    }
};

httplib::Client Client(const Served& served) {
    httplib::Client client("127.0.0.1", served.port);
    client.set_read_timeout(20, 0);
    return client;
}

int StatusOf(const httplib::Result& result) {
    return result ? result->status : -1;
}

json BodyOf(const httplib::Result& result) {
    return result ? json::parse(result->body, nullptr, false) : json();
}

TEST_F(ServeClients, TheHostCheckFollowsTheAddressAndBeyondItEveryRequestNeedsTheToken) {
    ksymtest::Watchdog watchdog("the host check and the token", kNoHang);
    const httplib::Headers rebound = {{"Host", "rebind.example"},
                                      {"Origin", "http://rebind.example"}};
    // On a loopback address, with --allow-remote too, a request naming another host is
    // refused, and no token is asked for.
    ServeAt({"--listen", "127.0.0.1:0", "--allow-remote"}, [&](const Served& served) {
        EXPECT_TRUE(served.token.empty());
        httplib::Client client = Client(served);
        EXPECT_EQ(StatusOf(client.Post("/api/write", rebound, R"({"Line1.Mode": 3})",
                                       "application/json")),
                  403);
        EXPECT_EQ(StatusOf(client.Get("/api/station")), 200);
    });

    // Beyond loopback every route needs the token the address carries.
    const ToolRun remote = ServeAt({"--listen", "0.0.0.0:0", "--allow-remote"}, [&](const Served&
                                                                                        served) {
        ASSERT_EQ(served.token.size(), 32u);
        httplib::Client client = Client(served);
        for (const char* route : {"/", "/app.js", "/api/station", "/api/read?name=Line1.Mode",
                                  "/api/symbols?token=nope"}) {
            EXPECT_EQ(StatusOf(client.Get(route)), 401) << route;
        }
        EXPECT_EQ(StatusOf(client.Post("/api/write", R"({"Line1.Mode": 3})", "application/json")),
                  401);
        EXPECT_EQ(StatusOf(client.Get("/api/station", {{"Authorization", "Bearer nope"}})), 401);
        const httplib::Result first = client.Get(("/?token=" + served.token).c_str());
        ASSERT_EQ(StatusOf(first), 200);
        const std::string cookie = first->get_header_value("Set-Cookie");
        EXPECT_EQ(cookie.rfind("ksym_token=" + served.token + ";", 0), 0u) << cookie;
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        EXPECT_EQ(StatusOf(client.Get("/api/station",
                                      {{"Cookie", "other=1; ksym_token=" + served.token}})),
                  200);
        EXPECT_EQ(StatusOf(client.Post("/api/write", {{"Authorization", "Bearer " + served.token}},
                                       R"({"Line1.Mode": 3})", "application/json")),
                  200);
    });
    EXPECT_NE(remote.err.find("carries it in the clear"), std::string::npos) << remote.err;

    // A token of one's own, from a file, is not printed; a poor one is refused.
    const std::string file = (scratch_ / "token").string();
    std::ofstream(file) << "0123456789abcdef-own\n";
    ServeAt({"--listen", "0.0.0.0:0", "--allow-remote", "--token-file", file},
            [&](const Served& served) {
                EXPECT_TRUE(served.token.empty());
                httplib::Client client = Client(served);
                EXPECT_EQ(StatusOf(client.Get("/api/station",
                                              {{"Authorization", "Bearer 0123456789abcdef-own"}})),
                          200);
                EXPECT_EQ(StatusOf(client.Get("/api/station")), 401);
            });
    std::ofstream(file) << "short\n";
    EXPECT_EQ(
        Ksym({"serve", "--listen", "0.0.0.0:0", "--allow-remote", "--token-file", file}).exitCode,
        3);
}

TEST_F(ServeClients, HeadsAndBodiesAreBoundedWhateverTheClientSends) {
    ksymtest::Watchdog watchdog("bounded heads and bodies", kNoHang);
    ServeAt({"--listen", "127.0.0.1:0"}, [&](const Served& served) {
        const uint64_t before = ResidentKb(served.pid);
        // A chunked body of up to 64 MiB: the server stops taking it long before.
        {
            RawSocket raw(static_cast<uint16_t>(served.port));
            ASSERT_TRUE(raw.Send("POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"));
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            size_t sent = 0;
            for (int i = 0; i < 1024 && raw.Send(chunk); ++i) {
                sent += chunk.size();
            }
            EXPECT_LT(sent, 32u << 20) << "the server took in the whole body";
        }
        // A head of ever more lines: answered 431 and closed after its bound.
        {
            RawSocket raw(static_cast<uint16_t>(served.port));
            raw.Send("GET /api/station HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            std::string lines;
            for (int i = 0; i < 1000; ++i) {
                lines += "X-Filler-" + std::to_string(i) + ": aaaaaaaaaaaaaaaaaaaa\r\n";
            }
            size_t sent = 0;
            for (int i = 0; i < 1000 && raw.Send(lines); ++i) {
                sent += lines.size();
            }
            EXPECT_LT(sent, 32u << 20) << "the server took in the whole head";
            EXPECT_NE(raw.ReceiveAll(3000).find("HTTP/1.1 431"), std::string::npos);
        }
        EXPECT_LT(ResidentKb(served.pid), before + 32 * 1024) << "what was refused was kept";
        httplib::Client client = Client(served);
        EXPECT_EQ(StatusOf(client.Get("/api/station")), 200) << "the server stopped serving";
    });
}

TEST_F(ServeClients, SlowClientsStarveNobodyAndHoldNoStop) {
    ksymtest::Watchdog watchdog("slow clients", kNoHang);
    std::vector<std::unique_ptr<RawSocket>> slow;
    std::atomic<bool> trickling{true};
    std::thread trickler;
    RawClock::time_point stopped;
    ServeAt({"--listen", "127.0.0.1:0"}, [&](const Served& served) {
        // More trickling heads than the server has workers.
        for (int i = 0; i < 48; ++i) {
            slow.push_back(std::make_unique<RawSocket>(static_cast<uint16_t>(served.port)));
            slow.back()->Send("GET /api/station HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        }
        trickler = std::thread([&] {
            while (trickling) {
                for (auto& socket : slow) {
                    socket->Send("a");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        httplib::Client client = Client(served);
        const RawClock::time_point start = RawClock::now();
        EXPECT_EQ(StatusOf(client.Get("/api/station")), 200);
        EXPECT_LT(ElapsedMs(start), 2000) << "slow clients starved the server";
        stopped = RawClock::now();
    });
    EXPECT_LT(ElapsedMs(stopped), 5000) << "slow clients held the stop";
    trickling = false;
    trickler.join();
}

TEST_F(ServeClients, AWriteThatTimesOutIsWithdrawnOrSaysItsOutcomeIsUnknown) {
    ksymtest::Watchdog watchdog("writes that time out", kNoHang);
    ServeAt({"--listen", "127.0.0.1:0"},
            [&](const Served& served) {
                // Seven writes at once, each 700 ms at the station, each waited for 3 s: the last
                // ones cannot be answered in time.
                constexpr int kWrites = 7;
                std::vector<int> statuses(kWrites);
                std::vector<json> bodies(kWrites);
                std::vector<std::thread> writers;
                for (int k = 0; k < kWrites; ++k) {
                    writers.emplace_back([&, k] {
                        httplib::Client client = Client(served);
                        const httplib::Result result = client.Post(
                            "/api/write", "{\"Line1.Mode\": " + std::to_string(20 + k) + "}",
                            "application/json");
                        statuses[k] = StatusOf(result);
                        bodies[k] = BodyOf(result);
                    });
                }
                for (std::thread& writer : writers) {
                    writer.join();
                }
                std::set<int> unwritten;
                for (int k = 0; k < kWrites; ++k) {
                    if (statuses[k] == 503) {
                        EXPECT_EQ(bodies[k].value("outcome", ""), "not written") << bodies[k];
                        unwritten.insert(20 + k);
                    } else if (statuses[k] == 504) {
                        EXPECT_EQ(bodies[k].value("outcome", ""), "unknown") << bodies[k];
                    } else {
                        EXPECT_EQ(statuses[k], 200) << bodies[k];
                    }
                }
                EXPECT_FALSE(unwritten.empty()) << "no write waited in vain";
                // Whatever went to the station is done by now; nothing withdrawn ever goes.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                httplib::Client client = Client(served);
                const json values = BodyOf(client.Get("/api/read?name=Line1.Mode"));
                ASSERT_TRUE(values.is_array() && values.size() == 1) << values;
                const int value = values[0].value("value", -1);
                EXPECT_GE(value, 20) << values;
                EXPECT_EQ(unwritten.count(value), 0u) << "a withdrawn write was carried out";
            },
            {"--station", "sim:latency=700;chunk=65535", "--timeout", "1000"});
}

TEST_F(ServeClients, NamesArriveAsGivenAndOnlyJsonIsJson) {
    ksymtest::Watchdog watchdog("names and media types", kNoHang);
    ServeAt(
        {"--listen", "127.0.0.1:0"},
        [&](const Served& served) {
            httplib::Client client = Client(served);
            const json repeated =
                BodyOf(client.Get("/api/read?name=Line1.Mode&name=line1.mode&name=Line1.Mode"));
            ASSERT_TRUE(repeated.is_array()) << repeated;
            EXPECT_EQ(repeated.size(), 3u) << "a repeated name was dropped";
            EXPECT_EQ(StatusOf(client.Get("/api/read?name=Line2.Counter%00zz")), 400);
            EXPECT_EQ(
                StatusOf(client.Post("/api/write", R"({"Line1.Mode": 2})", "application/jsonx")),
                415);
            for (const char* type : {"application/json; charset=utf-8", "Application/JSON"}) {
                EXPECT_EQ(StatusOf(client.Post("/api/write", R"({"Line1.Mode": 2})", type)), 200)
                    << type;
            }
        },
        {"--station", "sim:values=pattern"});
}

} // namespace

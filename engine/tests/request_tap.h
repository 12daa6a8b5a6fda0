// A pass-through between engine sessions and the agent fixture's plain agent that notes every request a
// session sends (its command and body line) and every byte the agent answers, so that a Windows test sees
// exactly what went over the wire. Listens on 127.0.0.1 only; stops with its object.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/agent_fixture_client.h"

namespace qpenvtest {

class RequestTap {
  public:
    struct Request {
        std::string command;
        std::string body;
    };

    explicit RequestTap(uint16_t agentPort) : agentPort_(agentPort)
    {
        listener_ = LoopbackListener(&port_);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~RequestTap()
    {
        closesocket(listener_);
        acceptor_.join();
        {
            std::lock_guard guard(lock_);
            for (SOCKET s : sockets_)
                shutdown(s, SD_BOTH);
        }
        for (std::thread& t : pumps_)
            t.join();
        for (SOCKET s : sockets_)
            closesocket(s);
    }
    uint16_t port() const { return port_; }

    // The requests seen since the last Clear, in order.
    std::vector<Request> Requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<std::string> Commands()
    {
        std::vector<std::string> commands;
        for (const Request& r : Requests())
            commands.push_back(r.command);
        return commands;
    }
    // The conference identity texts the agent's answers held since the last Clear, in order.
    std::vector<std::string> AnsweredIdentities()
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> found;
        static const std::regex identity(
            R"(\[[0-9A-Fa-f]{8}-[0-9A-Fa-f]{8}-[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}\])");
        for (std::sregex_iterator it(answers_.begin(), answers_.end(), identity), end; it != end; ++it)
            found.push_back(it->str());
        return found;
    }
    void Clear()
    {
        std::lock_guard guard(lock_);
        requests_.clear();
        answers_.clear();
    }

  private:
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            SOCKET agent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address = Loopback(agentPort_);
            if (connect(agent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                closesocket(agent);
                closesocket(client);
                continue;
            }
            std::lock_guard guard(lock_);
            sockets_.push_back(client);
            sockets_.push_back(agent);
            pumps_.emplace_back([this, client, agent] { Pump(client, agent, true); });
            pumps_.emplace_back([this, client, agent] { Pump(agent, client, false); });
        }
    }

    // Copies one direction of a connection until either side ends it.
    void Pump(SOCKET from, SOCKET to, bool requests)
    {
        std::string pending;
        char buffer[16384];
        for (;;) {
            const int n = recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            {
                std::lock_guard guard(lock_);
                if (requests) {
                    pending.append(buffer, static_cast<size_t>(n));
                    Note(&pending);
                } else {
                    answers_.append(buffer, static_cast<size_t>(n));
                }
            }
            if (send(to, buffer, n, 0) != n) break;
        }
        shutdown(to, SD_BOTH);
        shutdown(from, SD_BOTH);
    }

    // Takes the complete requests ("POST /command HTTP/1.0", headers, the empty line, the body line) out of
    // *pending; bytes of anything else (a TLS attempt) are dropped.
    void Note(std::string* pending)
    {
        for (;;) {
            const size_t start = pending->find("POST /");
            if (start == std::string::npos) {
                if (pending->size() > 8) pending->erase(0, pending->size() - 8);
                return;
            }
            const size_t head = pending->find("\r\n\r\n", start);
            if (head == std::string::npos) return;
            const size_t end = pending->find("\r\n", head + 4);
            if (end == std::string::npos) return;
            const size_t space = pending->find(' ', start + 6);
            requests_.push_back(
                {pending->substr(start + 6, space - start - 6), pending->substr(head + 4, end - head - 4)});
            pending->erase(0, end + 2);
        }
    }

    uint16_t agentPort_;
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<SOCKET> sockets_;
    std::vector<std::thread> pumps_;
    std::vector<Request> requests_;
    std::string answers_;
};

}  // namespace qpenvtest

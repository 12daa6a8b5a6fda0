// The load program's private installation: a directory server prepared as the main job prepares it (schema,
// default entries, the agent's object) with N generated users added, and the agent program started as a
// child process on 127.0.0.1 with SSL on, stopped by its process id. Everything lives in one temporary
// folder that goes with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/base/tests/temp_folder.h"
#include "server/ma/tests/agent_process.h"
#include "tools/slapd_instance/slapd_instance.h"

namespace qpload {

// The generated users: "lu00000" ... with password "<name>-pw", under ou=users.
std::string UserName(int index);
std::string UserPassword(int index);

class Installation {
  public:
    // Starts and prepares the directory with `users` generated users. Null (with the reason on standard
    // error) on failure.
    static std::unique_ptr<Installation> Create(int users);
    ~Installation();

    // Starts the agent program (stopping one started before) with `extra` switches added. False on failure.
    bool StartAgent(const std::vector<std::string>& extra);
    // SIGTERM to the agent and a bounded wait; its exit status, or -1.
    int StopAgent();
    pid_t agent_pid() const { return agent_pid_; }
    pid_t directory_pid() const { return directory_->pid(); }
    uint16_t agent_port() const { return agent_port_; }
    const std::string& ca_file() const { return directory_->ca_file(); }
    std::string user_dn(int index) const;
    // The directory server, for loads that go to it straight (the agent's own identity is its admin).
    const qpslapd::Instance& directory() const { return *directory_; }
    std::string users_base() const;
    std::string agent_output() const { return agent_ ? agent_->Output() : ""; }

  private:
    Installation() = default;

    TempFolder run_;
    std::unique_ptr<qpslapd::Instance> directory_;
    std::unique_ptr<matest::AgentProcess> agent_;
    pid_t agent_pid_ = -1;
    uint16_t agent_port_ = 0;
    int agent_starts_ = 0;
};

}  // namespace qpload

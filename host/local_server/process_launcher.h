#pragma once

#include "bridge/process_table.h"
#include "local_server/server_supervisor.h"

namespace quorvel::local_server {

// Starts the server as the host starts every program (bridge::ProcessTable), its output
// written line by line to the command's log file.
class ProcessLauncher final : public ServerLauncher {
public:
    Result<std::unique_ptr<ServerProcess>> launch(ServerCommand const& command) override;

private:
    // Last: its destructor ends what still runs and waits for the reader threads.
    bridge::ProcessTable m_programs;
};

} // namespace quorvel::local_server

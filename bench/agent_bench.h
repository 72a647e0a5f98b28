// The agent as both agent benchmarks run it: in this process, on 127.0.0.1, over a mode file
// in `folder`, scanning only on request.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "agent/vaxo_agent.h"

namespace bench {

// Null, after a message naming `program`, when it cannot listen.
inline std::unique_ptr<vaxoagent::ServedAgent> ServeAgent(const char* program,
                                                          const std::string& folder) {
    vaxoagent::AgentOptions options;
    options.modeFile = folder + "/XMLTEST.XML";
    options.rescanSeconds = 0;
    options.scanSeconds = 1;
    // The load comes from 127.0.0.1 alone (wrk, the readers, the router, the events clients):
    // more than the cap of one client address, which is there for strangers, not for this.
    options.maxPerClient = 256;
    auto served = std::make_unique<vaxoagent::ServedAgent>(options, "127.0.0.1");
    if (served->port >= 0) return served;
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", program);
    return nullptr;
}

}  // namespace bench

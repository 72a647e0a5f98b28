// The device protocol in one include.
#pragma once

#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_context.h"
#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_exchange.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_transport.h"
#include "protocol/vaxo_tx_commands.h"
#include "protocol/vaxo_types.h"
#include "protocol/vaxo_upgrade.h"
#include "trace/vaxo_trace.h"

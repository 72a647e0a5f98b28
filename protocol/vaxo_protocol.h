// The device protocol in one include.
#pragma once

#include "vaxo_command_codes.h"
#include "vaxo_context.h"
#include "vaxo_discovery.h"
#include "vaxo_error.h"
#include "vaxo_exchange.h"
#include "vaxo_frame.h"
#include "vaxo_rx_commands.h"
#include "vaxo_trace.h"
#include "vaxo_transport.h"
#include "vaxo_tx_commands.h"
#include "vaxo_types.h"
#include "vaxo_upgrade.h"

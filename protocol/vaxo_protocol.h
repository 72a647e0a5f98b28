// The device protocol in one include.
#pragma once

#include "vaxo_discovery.h"
#include "vaxo_exchange.h"
#include "vaxo_frame.h"
#include "vaxo_trace.h"
#include "vaxo_transport.h"
#include "vaxo_types.h"

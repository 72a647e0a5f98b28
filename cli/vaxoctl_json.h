// vaxoctl's JSON documents: trees whose keys print in the order they were added, printed on one
// line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vaxo_protocol.h"

namespace vaxoctl {

using Json = nlohmann::ordered_json;

// The document as one line of text, without the newline. Strings come from devices and
// hand-edited files: whatever their bytes, the text is valid JSON in UTF-8 (each byte that does
// not begin a valid sequence reads as U+FFFD).
std::string JsonText(Json document);

// One device of a scan's list.
Json DeviceJson(const tDeviceInfo& device);

}  // namespace vaxoctl

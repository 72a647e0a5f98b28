// Any bytes arriving on the reply ports, cut into chunks, through both stream parsers and the
// device database.
#include <cstdlib>
#include <cstring>

#include "protocol/vaxo_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
        VaxoParserInit(2000);
        return true;
    }();
    (void)initialised;
    if (size < 2) return 0;
    // The first byte picks the parser and where the input is cut into two reads.
    const int useTcp = data[0] & 1;
    const size_t cut = (data[0] >> 1) % (size - 1);
    const uint8_t* parts[2] = {data + 1, data + 1 + cut};
    const size_t sizes[2] = {cut, size - 1 - cut};
    for (int i = 0; i < 2; ++i) {
        auto* chunk = static_cast<uint8_t*>(std::malloc(sizes[i] ? sizes[i] : 1));
        if (sizes[i]) std::memcpy(chunk, parts[i], sizes[i]);
        tRecvCommandSet response{};
        int consumed = 0;
        if (VaxoParseStream(useTcp, chunk, static_cast<int>(sizes[i]), data[1] * 10, &response,
                            &consumed) == 1 &&
            response.result == 0 && response.code == VAXO_ANSWER_CODE)
            VaxoAddDeviceInfo(&response);
        VaxoFreeResponseData(&response);
        std::free(chunk);
    }
    VaxoClearDeviceDb(0);
    VaxoClearDeviceDb(1);
    return 0;
}

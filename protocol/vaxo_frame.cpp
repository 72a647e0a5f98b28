#include "protocol/vaxo_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "trace/vaxo_trace.h"

namespace {

enum ParserState { kSync = 0, kHeader = 1, kHeaderCheck = 2, kBody = 3, kDeliver = 4, kFailed = 5 };

constexpr tStreamParser kFreshParser = {kSync, {}, 0, 0, nullptr, 0, 0, VAXO_STALE_FRAME_LIMIT_MS};

tStreamParsers g_processParsers = {kFreshParser, kFreshParser};
thread_local tStreamParsers* t_parsers = nullptr;

tStreamParsers& Parsers() {
    return t_parsers ? *t_parsers : g_processParsers;
}

tStreamParser& Parser(int useTcp) {
    return useTcp ? Parsers().tcp : Parsers().udp;
}

// Drops a partial frame together with its buffer. The code field and the stale limit stay: the
// next good header overwrites the code, and the limit has to outlast single frames.
void ResetParser(tStreamParser& parser) {
    std::free(parser.body);
    parser.body = nullptr;
    parser.state = kSync;
    parser.headerCount = 0;
    parser.bodyLength = 0;
    parser.bodyCount = 0;
}

// The two bytes before a marker are the answering device's port (9001 or 9002).
bool IsSyncAt(const uint8_t* chunk, int p) {
    // 0x2329 is 9001 and 0x232A is 9002. The marker value can also occur inside ordinary data, so
    // it counts only with a port in front of it. Port and marker must lie in the same chunk,
    // because the bytes of an earlier chunk are not kept.
    return chunk[p] == VAXO_FRAME_MARKER && p >= 3 && chunk[p - 2] == 0x23 &&
           (chunk[p - 1] == 0x29 || chunk[p - 1] == 0x2A);
}

}  // namespace

uint8_t VaxoCheckSum(const uint8_t* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

int VaxoBuildFrame(const tCommandSet* command, tOutCommandStream* out) {
    const int dataLength = command->length > 0 ? command->length : 0;
    const int total = dataLength + VAXO_FRAME_OVERHEAD;
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!buffer) return 1;
    // The length on the wire counts the data and its check byte. With code 11 and 12 data bytes,
    // the frame has 19 bytes, bytes 1 to 4 are 00 0B 00 0D, and the header check is 0x18. Without
    // data, the length is 1 and the data check is 0.
    const int bodyLength = dataLength + 1;
    buffer[0] = VAXO_FRAME_MARKER;
    buffer[1] = static_cast<uint8_t>((command->code >> 8) & 0xFF);
    buffer[2] = static_cast<uint8_t>(command->code & 0xFF);
    buffer[3] = static_cast<uint8_t>((bodyLength >> 8) & 0xFF);
    buffer[4] = static_cast<uint8_t>(bodyLength & 0xFF);
    buffer[5] = VaxoCheckSum(buffer + 1, 4);
    if (dataLength > 0) std::memcpy(buffer + 6, command->data, static_cast<size_t>(dataLength));
    buffer[6 + dataLength] = VaxoCheckSum(buffer + 6, dataLength);
    out->buffer = buffer;
    out->length = total;
    return 0;
}

void VaxoFreeFrame(tOutCommandStream* frame) {
    if (!frame || !frame->buffer) return;
    std::free(frame->buffer);
    frame->buffer = nullptr;
    frame->length = 0;
}

void VaxoFreeResponseData(tRecvCommandSet* response) {
    if (!response) return;
    std::free(response->data);
    response->data = nullptr;
    response->length = 0;
}

tStreamParsers* VaxoUseParsers(tStreamParsers* parsers) {
    return std::exchange(t_parsers, parsers);
}

tStreamParsers VaxoFreshParsers() {
    return {kFreshParser, kFreshParser};
}

void VaxoFreeParsers(tStreamParsers* parsers) {
    ResetParser(parsers->tcp);
    ResetParser(parsers->udp);
}

void VaxoParserInit(int staleLimitMs) {
    for (tStreamParser* parser : {&Parsers().tcp, &Parsers().udp}) {
        ResetParser(*parser);
        parser->code = 0;
        std::memset(parser->header, 0, sizeof parser->header);
        parser->staleLimit = staleLimitMs;
    }
}

void VaxoParserReset(int useTcp) {
    ResetParser(Parser(useTcp));
}

const tStreamParser* VaxoGetParser(int useTcp) {
    return &Parser(useTcp);
}

int VaxoParseStream(int useTcp, const uint8_t* chunk, int length, int silenceMs,
                    tRecvCommandSet* response, int* consumed) {
    tStreamParser& parser = Parser(useTcp);
    // Silence is judged before any new byte is read, so the start of an abandoned frame cannot be
    // completed with bytes of a later answer.
    if (silenceMs >= parser.staleLimit) ResetParser(parser);

    int p = 0;
    int r = length;
    if (r < 0 || !chunk) {
        *consumed = 0;
        return 0;
    }
    // r becomes -1 once the chunk is used up; states 2, 4 and 5 consume nothing, so a frame
    // that ends exactly at the chunk's end is still judged in this call.
    while (r >= 0) {
        switch (parser.state) {
            case kSync:
                if (r == 0) {
                    r = -1;
                    break;
                }
                if (IsSyncAt(chunk, p)) parser.state = kHeader;
                ++p;
                if (--r == 0) r = -1;
                break;
            case kHeader: {
                if (r == 0) {
                    r = -1;
                    break;
                }
                // Takes what the chunk offers, up to the five header bytes. If 2 arrive now,
                // headerCount stays at 2 and the next call copies the other 3 behind them.
                const int n = std::min(5 - parser.headerCount, r);
                std::memcpy(parser.header + parser.headerCount, chunk + p, static_cast<size_t>(n));
                parser.headerCount += n;
                p += n;
                r -= n;
                if (parser.headerCount == 5) parser.state = kHeaderCheck;
                break;
            }
            case kHeaderCheck:
                if (VaxoCheckSum(parser.header, 4) == parser.header[4]) {
                    parser.code = parser.header[0] * 256 + parser.header[1];
                    parser.bodyLength = parser.header[2] * 256 + parser.header[3];
                    // A declared length of 0 allocates nothing and ends as result 1, just like a
                    // failed allocation: even an answer without data has its check byte, so a body
                    // has at least 1 byte.
                    parser.body = parser.bodyLength ? static_cast<uint8_t*>(std::malloc(
                                                          static_cast<size_t>(parser.bodyLength)))
                                                    : nullptr;
                    if (parser.body) {
                        parser.bodyCount = 0;
                        parser.state = kBody;
                    } else {
                        response->result = 1;
                        parser.state = kFailed;
                    }
                } else {
                    response->code = 0xFFFF;
                    response->result = 2;
                    parser.state = kFailed;
                }
                break;
            case kBody: {
                if (r == 0) {
                    r = -1;
                    break;
                }
                const int n = std::min(parser.bodyLength - parser.bodyCount, r);
                std::memcpy(parser.body + parser.bodyCount, chunk + p, static_cast<size_t>(n));
                parser.bodyCount += n;
                p += n;
                r -= n;
                if (parser.bodyCount == parser.bodyLength) {
                    const int dataLength = parser.bodyLength - 1;
                    // The last body byte is the check over those before it. It stays in the buffer
                    // but is left out of the delivered length.
                    if (VaxoCheckSum(parser.body, dataLength) == parser.body[dataLength]) {
                        parser.state = kDeliver;
                    } else {
                        response->result = 3;
                        parser.state = kFailed;
                    }
                }
                break;
            }
            case kDeliver:
                response->code = parser.code;
                response->data = parser.body;
                response->length = parser.bodyLength - 1;
                response->result = 0;
                parser.body = nullptr;  // handed to the caller
                *consumed = p;
                // Has to come after body is set to null, since the reset frees whatever body still
                // points to, which would be the caller's data.
                ResetParser(parser);
                return 1;
            case kFailed:
            default:
                // A failed frame also returns 1, with the cause in result. The code is set only
                // for a bad header; otherwise it keeps the value the caller put there. The body is
                // freed by the reset.
                response->data = nullptr;
                response->length = 0;
                *consumed = p;
                ResetParser(parser);
                return 1;
        }
    }
    *consumed = p;
    return 0;
}

int VaxoParseDatagram(const uint8_t* datagram, int length, tRecvCommandSet* response,
                      int* consumed) {
    tStreamParser& parser = Parser(0);
    // Begins from sync for every datagram, so no state carries over. The silence passed below is 0
    // because time between datagrams has no meaning here.
    ResetParser(parser);
    const int ended = VaxoParseStream(0, datagram, length, 0, response, consumed);
    if (ended == 0 && parser.state != kSync) {
        VaxoLog("Unfinished frame at the end of a %d-byte datagram dropped\n", length);
        ResetParser(parser);
    }
    return ended;
}

// Frame codec: serialiser and the two incremental stream parsers (TCP and UDP reply ports).
#pragma once

#include "protocol/vaxo_types.h"

constexpr uint8_t VAXO_FRAME_MARKER = 0x74;
constexpr int VAXO_FRAME_OVERHEAD = 7;  // marker, code, length, header check, data check
// The parsers' stale-frame limit wherever the host starts or a scan begins.
constexpr int VAXO_STALE_FRAME_LIMIT_MS = 2000;

// State of one stream parser.
struct tStreamParser {
    int state;  // 0 sync, 1 header, 2 header check, 3 body, 4 deliver, 5 failed
    uint8_t header[5];
    int headerCount;
    int code;
    uint8_t* body;
    int bodyLength;
    int bodyCount;
    int staleLimit;  // ms of silence after which a partial frame is dropped
};

// The two stream parsers, TCP and UDP, of one protocol state (a device session's, or the
// process's own).
struct tStreamParsers {
    tStreamParser tcp;
    tStreamParser udp;
};
// The parsers the calling thread feeds from now on; null returns it to the process's own.
// Returns the ones it fed before.
tStreamParsers* VaxoUseParsers(tStreamParsers* parsers);
// Parsers in their start state, as a new protocol state holds them.
tStreamParsers VaxoFreshParsers();
// Frees what a protocol state's parsers still hold (a partial frame), at that state's end.
void VaxoFreeParsers(tStreamParsers* parsers);

// (sum of the bytes) mod 256.
uint8_t VaxoCheckSum(const uint8_t* bytes, int count);

// 0 built; 1 no memory. The frame is data length + 7 bytes.
int VaxoBuildFrame(const tCommandSet* command, tOutCommandStream* out);
void VaxoFreeFrame(tOutCommandStream* frame);

// Frees a response's data (if any) and sets data to null and length to 0.
void VaxoFreeResponseData(tRecvCommandSet* response);

// Clears both parsers (dropping partial frames) and sets their stale-frame limit.
void VaxoParserInit(int staleLimitMs);
// Returns one parser (useTcp nonzero: TCP) to its sync state.
void VaxoParserReset(int useTcp);
// Feeds one chunk to a parser. Returns 1 when a frame ended (delivered or failed: see
// response->result), 0 when the chunk was used up without ending a frame. `consumed`
// receives the number of chunk bytes looked at.
int VaxoParseStream(int useTcp, const uint8_t* chunk, int length, int silenceMs,
                    tRecvCommandSet* response, int* consumed);
// Feeds one whole UDP datagram to the UDP parser. A frame never spans datagrams: one that
// the datagram leaves unfinished is dropped (traced), so a stray datagram whose header
// promises a long body cannot swallow the answers after it. Returns as VaxoParseStream.
int VaxoParseDatagram(const uint8_t* datagram, int length, tRecvCommandSet* response,
                      int* consumed);
// Read-only view of one parser, for diagnostics and tests.
const tStreamParser* VaxoGetParser(int useTcp);

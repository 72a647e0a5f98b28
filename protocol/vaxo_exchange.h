// Command exchange: one request, the one response that belongs to it, under DataIo.
#pragma once

#include "protocol/vaxo_types.h"

constexpr int VAXO_CODE_NO_RESPONSE = 0xFFFD;
constexpr int VAXO_CODE_DEVICE_ERROR = 0xFFFE;
constexpr int VAXO_CODE_BAD_HEADER = 0xFFFF;

// Longest an exchange keeps waiting while only answers to other requests arrive.
constexpr int VAXO_FOREIGN_ANSWER_BUDGET_MS = 10000;

// 0: a response with `expectedCode` arrived and `response` holds it (free its data with
// VaxoFreeResponseData); -1: the exchange failed, traced as "command result: %d" with the
// check's value and kept as the thread's last error (vaxo_error.h).
int VaxoRxExecuteByIp(const uint8_t target[4], const tCommandSet* command,
                      tRecvCommandSet* response, int expectedCode);
int VaxoTxExecuteByIp(const uint8_t target[4], const tCommandSet* command,
                      tRecvCommandSet* response, int expectedCode);
int VaxoRxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp);
int VaxoTxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp);

// Waits (two reads, each as VaxoReceiveMessage) for one frame on the reply port. When no frame
// ended the response code becomes 0xFFFD. `expectedPeer` names the address whose reply connections
// or datagrams are accepted; null accepts any. A datagram is parsed on its own.
void VaxoWaitResponse(tRecvCommandSet* response, int useTcp, const uint8_t* expectedPeer = nullptr);

// 0 accepted; -1 no response; -2 device error code; -3 bad header; -4 another code.
int VaxoCheckResponse(const tRecvCommandSet* response, int expectedCode);

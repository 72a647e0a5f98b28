// Addresses as people type and read them, one notation for every program: the window,
// vaxoctl and the simulator.
#pragma once

#include <cstdint>
#include <string>

// Twelve upper-case hexadecimal digits.
std::string VaxoMacText(const uint8_t mac[6]);
// Twelve hexadecimal digits in either case, with or without ':' or '-' between the pairs.
bool VaxoParseMac(const std::string& text, uint8_t mac[6]);
// "%u.%u.%u.%u".
std::string VaxoIpText(const uint8_t ip[4]);
// Strict dotted quad.
bool VaxoParseIp(const std::string& text, uint8_t ip[4]);

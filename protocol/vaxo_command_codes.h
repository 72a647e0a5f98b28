// Request codes of the device commands, named after the functions that send them. A device
// answers a request with its code plus one (VaxoReplyCode). Codes 257 to 272 mean different
// things to transmitters and receivers, so those carry the kind in their names.
#pragma once

// Both kinds, by IP (TCP).
constexpr int VAXO_CMD_SET_DHCP_MODE_BY_IP = 1;
constexpr int VAXO_CMD_SET_IP_ADDRESS_BY_IP = 3;
constexpr int VAXO_CMD_SET_GROUP_ID_BY_IP = 5;
constexpr int VAXO_CMD_SET_BAUD_RATE = 7;
constexpr int VAXO_CMD_SET_MAC_ADDRESS = 9;
constexpr int VAXO_CMD_SET_PARAM11 = 11;
constexpr int VAXO_CMD_GET_LINK_STATUS = 13;
constexpr int VAXO_CMD_GET_HDCP_STATUS = 15;
constexpr int VAXO_CMD_GET_VIDEO_LOCK_STATUS = 17;
constexpr int VAXO_CMD_GET_GROUP_ID_BY_IP = 19;
constexpr int VAXO_CMD_GET_DHCP_MODE_BY_IP = 21;
constexpr int VAXO_CMD_GET_BAUD_RATE = 23;
constexpr int VAXO_CMD_GET_IP_ADDRESS_BY_IP = 25;
constexpr int VAXO_CMD_GET_MAC_ADDRESS = 27;
constexpr int VAXO_CMD_SET_DEVICE_NAME_BY_IP = 29;
constexpr int VAXO_CMD_GET_DEVICE_NAME_BY_IP = 31;
constexpr int VAXO_CMD_FACTORY_RESET_BY_IP = 35;
constexpr int VAXO_CMD_UPGRADE_FIRMWARE = 37;  // one image chunk
constexpr int VAXO_CMD_GET_UPGRADE_STATE = 39;
constexpr int VAXO_CMD_GET_PARAM41 = 41;
constexpr int VAXO_CMD_SET_PARAM43 = 43;
constexpr int VAXO_CMD_GET_PARAM45 = 45;
constexpr int VAXO_CMD_SET_STREAMING_MODE = 47;
constexpr int VAXO_CMD_GET_STREAMING_MODE = 49;
constexpr int VAXO_CMD_SET_PARAM51 = 51;
constexpr int VAXO_CMD_GET_PARAM53 = 53;
constexpr int VAXO_CMD_REBOOT_BY_IP = 240;
constexpr int VAXO_CMD_WRITE_DATA = 498;
constexpr int VAXO_CMD_READ_DATA = 500;

// Transmitters only, by IP.
constexpr int VAXO_CMD_TX_SET_VIDEO_BITRATE = 257;
constexpr int VAXO_CMD_TX_GET_PARAM259 = 259;
constexpr int VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH = 261;
constexpr int VAXO_CMD_TX_SET_DOWNSCALE = 263;
constexpr int VAXO_CMD_TX_GET_VIDEO_BITRATE = 265;
constexpr int VAXO_CMD_TX_GET_STREAM_OUTPUT_PATH = 267;
constexpr int VAXO_CMD_TX_GET_DOWNSCALE = 269;
constexpr int VAXO_CMD_TX_GET_FIRMWARE_VERSION = 271;

// Receivers only, by IP.
constexpr int VAXO_CMD_RX_SET_SCREEN_MODE = 257;
constexpr int VAXO_CMD_RX_GET_PARAM259 = 259;
constexpr int VAXO_CMD_RX_GET_SCREEN_MODE = 261;
constexpr int VAXO_CMD_RX_GET_TX_IP_ADDRESS = 263;
constexpr int VAXO_CMD_RX_SET_INFO_DISPLAY_MODE = 265;
constexpr int VAXO_CMD_RX_GET_INFO_DISPLAY_MODE = 267;
constexpr int VAXO_CMD_RX_GET_FIRMWARE_VERSION = 269;

// By MAC (UDP, the MAC first). 80 to 90 serve both kinds; the network commands 92 to 102 are
// sent to transmitters as well.
constexpr int VAXO_CMD_SET_GROUP_ID = 80;
constexpr int VAXO_CMD_GET_GROUP_ID = 82;
constexpr int VAXO_CMD_SET_DEVICE_NAME = 84;
constexpr int VAXO_CMD_GET_DEVICE_NAME = 86;
constexpr int VAXO_CMD_SET_DEVICE_ID = 88;
constexpr int VAXO_CMD_GET_DEVICE_ID = 90;
constexpr int VAXO_CMD_SET_IP_ADDRESS = 92;
constexpr int VAXO_CMD_GET_IP_ADDRESS = 94;
constexpr int VAXO_CMD_GET_DHCP_MODE = 96;
constexpr int VAXO_CMD_SET_DHCP_MODE = 98;
constexpr int VAXO_CMD_REBOOT = 100;
constexpr int VAXO_CMD_FACTORY_RESET = 102;
constexpr int VAXO_CMD_COMMAND104 = 104;
constexpr int VAXO_CMD_SET_PARAM108 = 108;

// Discovery: the broadcast query and every device's answer to it.
constexpr int VAXO_CMD_QUERY = 254;
constexpr int VAXO_CMD_ANSWER = 255;

constexpr int VaxoReplyCode(int requestCode) {
    return requestCode + 1;
}

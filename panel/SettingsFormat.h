#pragma once

/** The settings file's format: the framework's properties document (a PROPERTIES root
    holding one VALUE element per name, with attributes name and val) and the names the
    program stores. Plain constants, so the tests' and benchmarks' writers use them too. */
namespace SettingsFormat
{
constexpr const char* rootElement = "PROPERTIES";
constexpr const char* valueElement = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

/** The names of the values the program stores. */
namespace Name
{
constexpr const char* port = "osc_in_port";
constexpr const char* windowTitle = "window_title";
constexpr const char* listenAddress = "listen_address";
constexpr const char* allowedSenders = "allowed_senders";
constexpr const char* monitorBounds = "monitor_bounds";
constexpr const char* replyPort = "reply_port";
constexpr const char* replySent = "reply_sent";
constexpr const char* holdLimit = "hold_limit_s"; // seconds; missing means 30
constexpr const char* zeroconf = "zeroconf";      // "0": the port is not advertised; missing means on
constexpr const char* tcp = "osc_tcp";            // "1": OSC over TCP listens too; missing means off
constexpr const char* tcpFraming = "tcp_framing"; // 0 recognise, 1 size prefix, 2 SLIP; missing means 0
} // namespace Name
} // namespace SettingsFormat

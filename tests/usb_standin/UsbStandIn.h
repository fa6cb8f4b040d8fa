// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// @brief A scripted stand-in for the libftdi and libusb calls that the libftdi driver makes,
/// linked in place of both libraries. Converters are listed by serial number; what a converter
/// sends is a script of USB packets (each with its two status bytes) and of events that end a
/// bulk read; how each bulk write goes is scripted too.
///
/// A bulk read collects packets the way the bus does: it ends after a short packet, when the
/// next packet would not fit, at a scripted time-out or error (keeping what it collected), and,
/// when the script is empty, waits for more script up to its own time-out.
namespace usb_standin {

using Bytes = std::vector<std::uint8_t>;

/// Forgets every converter, script and record.
void Reset();
/// Unreadable: reading the converter's strings fails (as when its node is not open to us).
void AddDevice(const std::string& Serial, unsigned PacketSize, bool Unreadable = false);
/// The next Count opens of a listed converter fail.
void FailOpens(int Count);
/// Contexts made with ftdi_new, and device listings made with ftdi_usb_find_all.
int Contexts();
int Listings();

/// What the converter sends next: one packet (status bytes included).
void SendPacket(const Bytes& Packet);
/// The bulk read under way (or the next one) ends with this libusb code, keeping what it has.
void EndRead(int Rc);
/// Packets and ends still waiting in the script.
std::size_t ScriptLeft();
/// Bulk reads made so far, and the length each asked for.
std::vector<int> ReadLengths();

/// How one bulk write goes: how many bytes the converter takes, and the code returned.
struct WriteStep {
    int take;
    int rc = 0;
};
/// Steps for the coming bulk writes; after them every write takes all and succeeds.
void ScriptWrites(std::vector<WriteStep> Steps);
/// The bytes that each bulk write offered.
std::vector<Bytes> WritesOffered();
/// Bytes that the converter took, in order.
Bytes Taken();

/// Contexts closed with ftdi_usb_close.
int Closes();

} // namespace usb_standin

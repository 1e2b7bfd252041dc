// Packets of the module's agent to graphical clients.
#pragma once

#include <cstddef>

constexpr char agent_name[] = "KARVEN";
constexpr std::size_t packet_header_size = 85;
// A packet to the graphical client on chan: header_text converted into the
// zeroed packet_header; sent only when it converts and the client's queue
// has room, otherwise dropped.  True when sent.
bool send_agent_packet(int chan, const char *header_text, unsigned length, const void *data);
// The notice formatted for the other user (prfmlt) delivered to him: a
// terminal gets it injected; an idle graphical client gets it, prepared for
// the client, in the packet whose header header_format ("sau=%s;:not")
// makes with his id; a busy one nothing.  The buffer is cleared after.
void deliver_notice_to_other(const char *header_format);
// "sau=%s;:chat %s" to the client on chan (its id, the speaker's), with
// the text of `length` bytes (CS_TEXT_LENGTH: NUL-terminated).
void send_chat_packet(int chan, const char *speaker, unsigned length, const void *text);

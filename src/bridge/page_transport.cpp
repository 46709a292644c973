/*
 * Checks and reads the messages that pages send. signed_by tests the secret prefix on the raw
 * text, read_page_message parses the JSON and picks out the command, arguments and bytes members,
 * and payload_of turns those into the call's payload.
 */
#include "bridge/page_transport.h"

namespace nuvra {

bool signed_by(std::string_view message, std::string_view secret) {
  constexpr std::string_view kOpen = "{\"s\":\"";
  constexpr std::string_view kClose = "\",";
  // The length check keeps every message[at++] in range; the loop ORs all byte differences
  // together with no early exit.
  if (secret.empty() || message.size() < kOpen.size() + secret.size() + kClose.size()) return false;
  unsigned diff = 0;
  size_t at = 0;
  for (const std::string_view part : {kOpen, secret, kClose})
    for (const char c : part) diff |= static_cast<unsigned char>(message[at++] ^ c);
  return diff == 0;
}

Result<Payload> payload_of(std::string_view key, const json::Document& doc, std::optional<json::Value> args,
                           std::optional<json::Value> bytes) {
  Payload payload;
  // When "b" is present, "a" is ignored.
  if (bytes) {
    payload.is_bytes = true;
    try {
      payload.bytes = json::read_bytes(*bytes);
    } catch (const json::ReadError& e) {
      return err("invalid args for command `" + std::string(key) + "`: " + e.what());
    }
  } else if (args) {
    payload.args = doc.at(*args);
  }
  return payload;
}

Result<PageMessage> read_page_message(std::shared_ptr<const void> owner, std::string_view message) {
  std::optional<json::Document> doc;
  try {
    doc.emplace(std::move(owner), message);
  } catch (const json::ReadError& e) {
    return err(std::string("page call refused: malformed message: ") + e.what());
  }
  std::optional<json::Value> key, args, bytes;
  PageMessage out;
  try {
    // One pass over the members: the arguments may be most of the text.
    for (const auto& [name, value] : doc->root().members()) {
      if (name == "c") key = value;
      else if (name == "a") args = value;
      else if (name == "b") bytes = value;
    }
    if (!key || !key->is_string()) return err("page call refused: the message names no command");
    out.key = key->string();
  } catch (const json::ReadError& e) {
    return err(std::string("page call refused: ") + e.what());
  }
  auto payload = payload_of(out.key, *doc, args, bytes);
  // Errors from payload_of already carry their full text and are passed on unchanged.
  if (!payload) return err(payload.error());
  out.payload = std::move(*payload);
  return out;
}

}  // namespace nuvra

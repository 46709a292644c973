/*
 * Reads the page's target and answers with open_gate's text or error.
 */
#include "gate/command.h"

#include "gate/gate.h"

namespace nuvra::gate {

Answer cmd_open_gate(App&, const Payload& payload) {
  auto target = arg("open_gate", payload, "target", read_gate_target);
  return answer_of(open_gate(target));
}

}  // namespace nuvra::gate

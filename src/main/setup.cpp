#include "main/setup.h"

#include <memory>

#include "customer_display/display.h"
#include "updater/check.h"
#include "updater/state.h"

namespace nuvra {

void setup(App& app) {
  customer_display::watch(app);
  // A second registration keeps the first state; that is no error.
  app.state().manage(std::make_shared<updater::UpdateState>(app.version()));
  updater::watch(app);
}

}  // namespace nuvra

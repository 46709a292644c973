#include "shell/forget_tenant.h"

#include "config/app_config.h"
#include "customer_display/display.h"
#include "url/url.h"

namespace nuvra::shell {

Status forget_tenant(App& app) {
  // Posted closes that also forget where each window was placed; done first
  // and kept whatever happens after.
  customer_display::close(app, customer_display::Role::kCustomer);
  customer_display::close(app, customer_display::Role::kMenu);

  auto root = url::parse(app.shell().local_origin_root());
  if (!root.ok()) return err("No se pudo resolver la página de alta del shell");
  auto address = url::parse(root->href() + "#olvidar");
  if (!address.ok()) return err("Dirección de alta inválida: " + address.error());

  if (!app.shell().has_window(config::kMainWindow)) return err(config::kNoMainWindow);
  auto navigated = app.shell().navigate(config::kMainWindow, address->href());
  if (!navigated.ok()) return err("No se pudo volver a la pantalla de alta: " + navigated.error());
  return ok_status();
}

}  // namespace nuvra::shell

#include "shell/forget_tenant.h"

#include "url/url.h"

namespace nuvra::shell {

namespace {

// Asks the display window of one role (its label) to close, if it is open;
// the request is posted and not awaited.
void close_display(App& app, const char* role) { app.shell().request_close(role); }

}  // namespace

Status forget_tenant(App& app) {
  close_display(app, "customer");
  close_display(app, "menu");

  auto root = url::parse(app.shell().local_origin_root());
  if (!root.ok()) return err("No se pudo resolver la página de alta del shell");
  auto address = url::parse(root->href() + "#olvidar");
  if (!address.ok()) return err("Dirección de alta inválida: " + address.error());

  if (!app.shell().has_window("main")) return err("La ventana principal no está abierta");
  auto navigated = app.shell().navigate("main", address->href());
  if (!navigated.ok()) return err("No se pudo volver a la pantalla de alta: " + navigated.error());
  return ok_status();
}

}  // namespace nuvra::shell

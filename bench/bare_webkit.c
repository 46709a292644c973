/* The reference the shell is measured against: a bare WebKitGTK 4.1 window.
 *   bare_webkit load [DIR] loads one page from a custom scheme, prints
 *                          "loaded" when it has finished loading; with DIR,
 *                          the scheme serves DIR's files (index.html first)
 *   bare_webkit echo N     the page posts N messages to a message handler
 *                          with reply that echoes them, one after the other,
 *                          and prints "rate <calls per second>" */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The number of timed echo calls, set by the echo mode. Zero or less selects the plain page. */
static int calls = 0;
/* The directory that the load mode serves. NULL makes the scheme serve the generated page instead. */
static const char* root = NULL;

/* Picks a MIME type from the text after the last dot, so "/a.min.js" gives text/javascript. A path
   with no dot, or with an unknown extension, gives application/octet-stream. */
static const char* type_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

/* Writes the page into a static buffer that each call reuses. With calls set, the script first
   makes 200 untimed echoes to warm up. It then times calls echoes with performance.now and posts
   "done:" with the rate; for example, 1000 calls in 0.5 s posts done:2000. */
static const char* page_for_mode(void) {
  static char buf[2048];
  if (calls <= 0) return "<!doctype html><html><head><title>bare</title></head><body>bare</body></html>";
  snprintf(buf, sizeof buf,
           "<!doctype html><html><body><script>"
           "(async () => { const h = window.webkit.messageHandlers.echo; const n = %d;"
           "for (let i = 0; i < 200; i++) JSON.parse(await h.postMessage('{\"c\":\"x\"}'));"
           "const t0 = performance.now();"
           "for (let i = 0; i < n; i++) JSON.parse(await h.postMessage('{\"c\":\"get_system_info\",\"a\":{}}'));"
           "const s = (performance.now() - t0) / 1000; h.postMessage('done:' + (n / s).toFixed(0)); })();"
           "</script></body></html>",
           calls);
  return buf;
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (root) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    /* A missing path or the bare root maps to /index.html, so the directory's start page is what
       loads first. */
    if (!path || !strcmp(path, "/")) path = "/index.html";
    char* file = g_build_filename(root, path, NULL);
    gchar* body = NULL;
    gsize len = 0;
    /* A path containing ".." is refused before any read, as is a file that cannot be read. Both
       end the request with a not-found error. */
    if (strstr(path, "..") || !g_file_get_contents(file, &body, &len, NULL)) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
    } else {
      /* The stream takes ownership of body and releases it with g_free, which is why body is not
         freed here. */
      GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)len, g_free);
      webkit_uri_scheme_request_finish(request, stream, (gint64)len, type_of(path));
      g_object_unref(stream);
    }
    g_free(file);
    return;
  }
  const char* page = page_for_mode();
  /* The page is duplicated because it may point into the static buffer. The stream frees the copy
     when it is done. */
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(page), (gssize)strlen(page), g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(page), "text/html");
  g_object_unref(stream);
}

/* A message starting with "done:" carries the rate; it is printed and ends the main loop. Every
   other message, warm-up ones included, gets a fixed JSON string that the page parses. */
static void on_reply_message(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d) {
  (void)m;
  (void)d;
  char* text = jsc_value_to_string(value);
  if (strncmp(text, "done:", 5) == 0) {
    printf("rate %s\n", text + 5);
    fflush(stdout);
    g_free(text);
    gtk_main_quit();
    return;
  }
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                          "{\"arch\":\"x86_64\",\"family\":\"unix\",\"os\":\"linux\",\"shellVersion\":\"0.3.4\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

static void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
  (void)v;
  (void)d;
  if (e == WEBKIT_LOAD_FINISHED) {
    printf("loaded\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  /* Modes are read before gtk_init. An unknown mode, or a mode without its argument, leaves both
     globals at their defaults and loads the plain page. */
  if (argc > 2 && strcmp(argv[1], "echo") == 0) calls = atoi(argv[2]);
  if (argc > 2 && strcmp(argv[1], "load") == 0) root = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", on_scheme, NULL, NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  /* Registered with reply, so each postMessage in the page resolves to the value handed to
     webkit_script_message_reply_return_value. */
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_reply_message), NULL);
  /* Built with g_object_new, so the view uses both the context that serves the bare scheme and the
     content manager that holds the echo handler. */
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1024, 768);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* The custom scheme serves both modes: the directory when root is set, the generated page
     otherwise. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

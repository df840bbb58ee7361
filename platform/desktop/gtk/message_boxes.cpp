/*
 * Shows a non-modal GtkMessageDialog for a plugin request and reports once, through the request's
 * callback, whether the accept button closed it. open_message_box picks the message type and
 * button labels, moves the callback to the heap for the response handler, and shows the dialog.
 * on_message_response calls the callback and destroys the dialog, and that destruction disconnects
 * the handler and frees the callback.
 */
#include "platform/desktop/gtk/message_boxes.hpp"

#include <utility>

namespace platform::desktop::gtk {

namespace {

// Any response but accept, closing the window included, reports false; std::exchange empties the
// callback before it runs, so a later response calls nothing.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<plugins::MessageDone*>(data);
    if (*done) std::exchange(*done, nullptr)(response == GTK_RESPONSE_ACCEPT);
    // Destroying the dialog disconnects this handler, whose destroy notify deletes the
    // MessageDone.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void open_message_box(GtkWindow* parent, const plugins::MessageRequest& request,
                      plugins::MessageDone done) {
    // Every kind other than warning and error shows as information.
    const GtkMessageType type = request.kind == plugins::MessageKind::warning ? GTK_MESSAGE_WARNING
                                : request.kind == plugins::MessageKind::error ? GTK_MESSAGE_ERROR
                                                                              : GTK_MESSAGE_INFO;
    // The message goes through "%s", so a percent sign in it is not read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    const bool yes_no = request.buttons == plugins::MessageButtons::yes_no;
    // An ok-only box has just the accept button; any other kind gets a reject button, added before
    // accept.
    if (request.buttons != plugins::MessageButtons::ok) {
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              request.reject_label ? request.reject_label->c_str()
                              : yes_no             ? "_No"
                                                   : "_Cancel",
                              GTK_RESPONSE_REJECT);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          request.accept_label ? request.accept_label->c_str()
                          : yes_no             ? "_Yes"
                                               : "_OK",
                          GTK_RESPONSE_ACCEPT);
    // Enter chooses accept.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* state = new plugins::MessageDone(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), state,
        [](gpointer p, GClosure*) { delete static_cast<plugins::MessageDone*>(p); },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace platform::desktop::gtk

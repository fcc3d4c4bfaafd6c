#pragma once
// The page's dialogs: the folder (or file) picker, message boxes and the yes/no box behind
// window.confirm. None of them blocks: each is opened and the answer is sent when the user
// closes it, so the page's other calls go on meanwhile. GUI thread.
#include "app/reply.h"

class QWidget;

namespace talmira::app {

// {directory?, multiple?, title?, defaultPath?} → the chosen path (an array when multiple),
// or null when cancelled.
void open_file_dialog(QWidget& parent, const Json& args, const Reply& answer);

// {message, title?, kind?} → null at once; the box stays open on its own.
void show_message(QWidget& parent, const Json& args, const Reply& answer);

// {message, title?} → true for yes, false for no or a closed box.
void ask_yes_no(QWidget& parent, const Json& args, const Reply& answer);

}  // namespace talmira::app

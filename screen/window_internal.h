// Shared between the window files only.
#pragma once
#include <string>

#include "screen/window.h"

namespace tolveca {

// Declares the steps draw_field is built from and those for the screen beneath a window, where
// save_area fills the cells that saved_cell, play_effect and restore_area later read.
const WindowHooks& window_hooks();

namespace window_detail {
std::string value_image(const Field& f);
void draw_prompt(const Window& w, const Field& f, bool selected);
void draw_value(Window& w, Field& f, const std::string& image, bool selected);
void save_area(Window& w);
void restore_area(const Window& w);
platform::Cell saved_cell(const Window& w, int row, int col);
void draw_shadow(const Window& w);
void play_effect(const Window& w);
}  // namespace window_detail

}  // namespace tolveca

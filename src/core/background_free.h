#pragma once
// Large documents are freed on a thread of their own: freeing a snapshot with
// thousands of book levels costs the GUI thread as much as copying it.

#include <memory>

#include "core/json_util.h"

namespace quorvane {

// Frees `doc` on the freeing thread, or right here when no thread can be had.
void free_in_background(std::unique_ptr<Json> doc);

// Deleter for shared documents: whichever thread lets go last, the freeing
// happens on the freeing thread.
struct FreeInBackground {
  void operator()(Json* doc) const { free_in_background(std::unique_ptr<Json>(doc)); }
};

}  // namespace quorvane

#include "platform/host/host_bios.h"

#include "platform/host/terminal.h"

namespace verider {

VideoState HostBios::video_state() {
  const auto size = host::terminal_size();
  if (!size) return VideoState{80, 25};
  VideoState state;
  state.columns = size->columns >= 80 ? 80 : 40;
  state.rows = size->rows >= 50 ? 50 : size->rows >= 43 ? 43 : 25;
  return state;
}

}  // namespace verider

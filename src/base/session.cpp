#include "base/session.h"

namespace gonioctl {

constinit Session g_session{};
constinit Hooks g_hooks{};

}  // namespace gonioctl

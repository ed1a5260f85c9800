// SPDX-License-Identifier: LGPL-2.1-or-later
// Controller reset, stopping a move of another run, and error texts.
#include <climits>
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

const Registration kReset{{
    "reset",
    "Controller",
    "reset the controller (hard; --soft for a soft reset); waits for a busy controller first",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        auto soft = std::make_shared<bool>(false);
        app.add_flag("--soft", *soft, "soft reset (the shutter is left alone)");
        return [soft](Session &s) {
            int32_t ier = 0;
            if (*soft)
                gcsoftreset(&ier);
            else
                gcreset(&ier);
            if (!s.check(ier, "reset")) return false;
            float a[4];
            gcgetangles(a);
            s.out().text(std::string(*soft ? "soft" : "hard") + " reset done; " + angles_text(a));
            s.out().doc().str("kind", *soft ? "soft" : "hard").object("angles_deg", angles_json(a));
            return true;
        };
    },
}};

// A move started by another run (drive --no-wait) keeps the controller
// busy: it answers the open's handshake only when the move is over. The stop
// cuts that wait short and resets the controller, which stops every circle
// where it stands and closes the shutter.
const Registration kStop{{
    "stop",
    "Controller",
    "stop a move started by another run (drive --no-wait): reset the controller at once",
    Link::OwnOpen,
    false,
    [](CLI::App &) -> Runner {
        return [](Session &s) {
            const double t0 = s.elapsed();
            if (!s.open_without_waiting("stop")) return false;
            int32_t ier = 0;
            gcreset(&ier);
            if (!s.check(ier, "stop")) return false;
            float a[4];
            gcgetangles(a);
            const double took = s.elapsed() - t0;
            s.out().text(format("stopped in %.2f s at ", took) + angles_text(a));
            s.out().doc().num("elapsed_s", took).object("angles_deg", angles_json(a));
            return true;
        };
    },
}};

const Registration kError{{
    "error",
    "Offline",
    "show the text of an error value, or with --code of a library code",
    Link::None,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            int64_t value = 0;
            bool code = false;
        };
        auto a = std::make_shared<Args>();
        app.add_option("value", a->value, "the error value (or, with --code, the library code)")
            ->required();
        app.add_flag("--code", a->code, "the value is a library code 1 to 36");
        return [a](Session &s) {
            int64_t value = a->value;
            if (a->code) {
                if (value < 0 || value > 65535) {
                    s.fail("error", "a library error code is 0 to 65535");
                    return false;
                }
                value = GC_ERROR(value);
            }
            if (value < INT32_MIN || value > INT32_MAX) {
                s.fail("error", "an error value is a 32-bit integer");
                return false;
            }
            const auto v = static_cast<int32_t>(value);
            const std::string text = error_text(v);
            const bool own = v != 0 && v / 65536 == GC_FACILITY;
            s.out().text(own ? format("%d (code %d): %s", v, v % 65536, text.c_str())
                             : format("%d: %s", v, text.c_str()));
            s.out().doc().integer("value", v);
            if (own)
                s.out().doc().integer("code", v % 65536);
            else
                s.out().doc().null("code");
            s.out().doc().str("text", text).str("kind", failure_kind(v));
            return true;
        };
    },
}};

}  // namespace

}  // namespace gonioctl::cli

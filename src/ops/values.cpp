// SPDX-License-Identifier: LGPL-2.1-or-later
// The rules a host value must meet to reach the controller as the number
// meant, by the field that carries it.
#include "ops/values.h"

#include <cmath>
#include <string_view>

#include "base/angle.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "gonioctl.h"
#include "ops/route.h"

namespace gonioctl {

namespace {

// The rule of one kind of value: the field it fills, whether it must be a
// whole number, and its lowest value (above it when `above` is set).
struct Rule {
    int32_t what;
    Field field;
    bool whole;
    double lowest;
    bool above;
    double highest;  // 0: the field's own highest value
    double scale;    // what the value is multiplied by before it is written
};

constexpr double kNoLowest = -1e300;

constexpr Rule kRules[] = {
    {GCX_VALUE_SPEED, kSpeedField, false, 0.0, true, 0.0, 1.0},
    {GCX_VALUE_READINGS, kReadingsField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_COUNT_TIME, kCountTimeField, false, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_VOLTAGE, kGeneratorField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_CURRENT, kGeneratorField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_MILLISECONDS, kSequenceTimeField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_SHUTTER_DELAY, kShutterDelayField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_DRIVE_DELAY, kDriveDelayField, true, 0.0, false, 0.0, 1.0},
    {GCX_VALUE_HOMING_SPEED, kHomingSpeedField, false, kLowestHomingSpeed, false, 0.0, 1.0},
    {GCX_VALUE_STAGE_POSITION, kStagePositionField, false, kNoLowest, false, 0.0, kStageScale},
    {GCX_VALUE_STAGE_SPEED, Field{10, 5}, false, kLowestAxisSpeed, false, kHighestAxisSpeed, 1.0},
    {GCX_VALUE_ANGLE, Field{0, 0}, false, -kAngleBound, false, kAngleBound, 1.0},
    {GCX_VALUE_LIMIT, kLimitField, false, kNoLowest, false, 0.0, 1.0},
    {GCX_VALUE_ENCODER, kEncoderField, false, kNoLowest, false, 0.0, 1.0},
    {GCX_VALUE_MANUAL_SPEED, kSpeedField, false, kLowestAxisSpeed, false, kHighestAxisSpeed, 1.0},
    {GCX_VALUE_MANUAL_PARAMETER, Field{5, 0}, true, kLowestManualParameter, false,
     kHighestManualParameter, 1.0},
};

const Rule *rule_of(int32_t what) {
    for (const Rule &r : kRules)
        if (r.what == what) return &r;
    return nullptr;
}

// The largest magnitude a field holds on its positive side: w characters
// with d decimals (and the point).
double field_highest(Field f) {
    const int32_t digits = f.d > 0 ? f.w - f.d - 1 : f.w;
    return std::pow(10.0, digits) - std::pow(10.0, -f.d);
}

// Writes a number as the phrases show it: whole numbers without decimals.
std::string_view number_text(double v, std::span<char> buffer) {
    FieldWriter w(buffer);
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        w.i(static_cast<int64_t>(v), 16);
    } else {
        w.f(v, 24, 6);
    }
    std::string_view t = significant(as_text(buffer));
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    // Trailing zeros of the decimals say nothing.
    if (t.find('.') != npos) {
        while (t.back() == '0') t.remove_suffix(1);
        if (t.back() == '.') t.remove_suffix(1);
    }
    return t;
}

int32_t refuse(std::span<char> why, std::string_view phrase, double number = 0.0,
               bool with_number = false) {
    char text[96];
    FieldWriter w(text);
    w.lit(phrase);
    if (with_number) {
        char n[32];
        w.lit(" ").lit(number_text(number, n));
    }
    put_c_text(significant(as_text(text)), why);
    return GC_OS_INVALID_PARAMETER;
}

}  // namespace

bool fits(double v, Field field) {
    if (field.d > 0) return fits_f(v, field.w, field.d);
    // Whole-number fields: a value beyond any such field is not rounded at all.
    if (!(std::fabs(v) < 1e15)) return false;
    return fits_i(static_cast<int64_t>(std::llround(v)), field.w);
}

int32_t check_value(int32_t what, double value, std::span<char> why) {
    put_c_text("", why);
    const Rule *r = rule_of(what);
    if (r == nullptr) return refuse(why, "is not a kind of value the library knows");
    if (!std::isfinite(value)) return refuse(why, "must be a finite number");
    if (r->whole && value != std::floor(value)) return refuse(why, "must be a whole number");
    if (r->above && !(value > r->lowest)) return refuse(why, "must be above", r->lowest, true);
    if (!r->above && value < r->lowest) {
        if (r->lowest == 0.0) return refuse(why, "must be 0 or more");
        return refuse(why, "must be at least", r->lowest, true);
    }
    if (r->field.w == 0) {
        if (r->highest != 0.0 && value > r->highest)
            return refuse(why, "must be at most", r->highest, true);
        return 0;
    }
    const double highest = r->highest > 0.0 ? r->highest : field_highest(r->field) / r->scale;
    if (value > highest) return refuse(why, "must be at most", highest, true);
    if (!fits(value * r->scale, r->field)) {
        // Only a negative value can miss its field below: the sign takes a
        // character of it.
        const int32_t digits = r->field.d > 0 ? r->field.w - r->field.d - 2 : r->field.w - 1;
        const double lowest =
            -(std::pow(10.0, digits) - std::pow(10.0, -r->field.d)) / r->scale;
        return refuse(why, "must be at least", lowest, true);
    }
    // A value that its decimals round to 0 would go out as 0.
    if (r->above && r->field.d > 0 && value * r->scale < 0.5 * std::pow(10.0, -r->field.d))
        return refuse(why, "must be at least", std::pow(10.0, -r->field.d) / r->scale, true);
    return 0;
}

int32_t check_drive(const float angles[4], int32_t nreadings, float cvalue, const float speeds[4],
                    int32_t mode, int32_t flags, int32_t &argument, std::span<char> why) {
    argument = 0;
    put_c_text("", why);
    const int32_t type = g_session.controller.gonio_type;
    const int32_t circles = type == 3 ? 4 : 3;
    for (int32_t k = 0; k < circles; ++k) {
        if (const int32_t st = check_value(GCX_VALUE_ANGLE, angles[k], why); st != 0) {
            argument = 1 + k;
            return st;
        }
    }
    if (mode != GC_DRIVE_NO_MOTION) {
        float travel[4];
        route(g_session.controller.angles, angles, type, travel);
        for (int32_t k = 0; k < circles; ++k) {
            // The circles a request moves: every circle away from its target
            // on a plain move; phi alone in a phi rotation. An oscillation
            // runs at the speed the controller has, so its speeds go nowhere.
            const bool rotation = mode == GC_DRIVE_ROTATE_PHI;
            const bool oscillation = mode == GC_DRIVE_OSCILLATE && type != 3;
            const bool moves =
                rotation ? k == axis_index(GC_CIRCLE_PHI) : circle_moves(k, travel[k], type);
            if (oscillation) continue;
            if (!moves) {
                // Phi's speed goes out on type 3 even when phi stays where
                // it is: it must fit its field, though 0 leaves phi alone.
                const bool phi_speed_sent =
                    type == 3 && !rotation && k == axis_index(GC_CIRCLE_PHI) && speeds[k] > 1e-32f;
                if (phi_speed_sent && !fits(speeds[k], kSpeedField)) {
                    argument = 11 + k;
                    return refuse(why, "must be at most", field_highest(kSpeedField), true);
                }
                continue;
            }
            if (const int32_t st = check_value(GCX_VALUE_SPEED, speeds[k], why); st != 0) {
                argument = 11 + k;
                return st;
            }
        }
    }
    if ((flags & GC_FLAG_COUNT) != 0) {
        if (const int32_t st = check_value(GCX_VALUE_READINGS, nreadings, why); st != 0) {
            argument = 20;
            return st;
        }
        if (nreadings > 0) {
            if (!(cvalue > 0.0f)) {
                argument = 21;
                return refuse(why, "must be above 0 to count");
            }
            if (const int32_t st = check_value(GCX_VALUE_COUNT_TIME, cvalue, why); st != 0) {
                argument = 21;
                return st;
            }
        }
    }
    return 0;
}

bool angle_acceptable(double angle) {
    return std::isfinite(angle) && std::fabs(angle) <= kAngleBound;
}

std::string_view circle_name(int32_t axis) {
    static constexpr std::string_view kNames[] = {"2theta", "omega", "phi", "chi", "stage"};
    const int32_t k = axis_index(axis);
    return k >= 0 && k < 5 ? kNames[k] : std::string_view();
}

int32_t argument_name(int32_t argument, std::span<char> text) {
    char name[32];
    FieldWriter w(name);
    if (argument >= 1 && argument <= 4) {
        w.lit(circle_name(argument)).lit(" target");
    } else if (argument >= 11 && argument <= 14) {
        w.lit(circle_name(argument - 10)).lit(" speed");
    } else if (argument == 20) {
        w.lit("readings");
    } else if (argument == 21) {
        w.lit("count time");
    }
    return put_c_text(significant(as_text(name)), text);
}

}  // namespace gonioctl

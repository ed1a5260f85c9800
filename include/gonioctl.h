/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * @file gonioctl.h
 * @brief gonioctl: control library for the goniometer controller of a single-crystal X-ray
 * diffractometer, reached over one RS-232 line.
 *
 * The host opens the link (gcsetport, gcopen), tells the controller where the circles stand
 * (gcupdate), drives them (gcdrsc, then gcdrscwait), works the shutter, attenuator, detector
 * signal, X-ray generator and detector-distance stage, and closes the link (gcclose). Every
 * entry point is declared below with what it takes, what it gives, what it sends on the wire,
 * how long it can block and which status values it can report.
 *
 * @section conventions Conventions
 *
 * @par Calling
 * Every entry point uses the C calling convention and returns 0 as its function value unless
 * its comment says otherwise. A pointer argument is passed by address (an array of the length
 * given, or one value); every other argument is passed by value (Fortran hosts declare those
 * with VALUE). Angles are single-precision degrees in the order 2-theta, omega, phi, chi
 * (GC_CIRCLE_2THETA .. GC_CIRCLE_CHI are their axis numbers 1 to 4); angles the library
 * reports are reduced into 0 to 360. Times given to the controller are whole milliseconds.
 *
 * @par Status values
 * Most entry points end with `ier`, which receives 0 on success or one of:
 *  - GC_ERROR(code), code 1 to 36 (the GC_ERR_... names): the library's own errors;
 *    gcget_error_text() gives their texts.
 *  - 1 to 1900: an operating-system error of the port, in Windows numbering: the GC_OS_...
 *    names. GC_OS_FILE_NOT_FOUND no such device; GC_OS_ACCESS_DENIED no permission, or the
 *    port is held by another program; GC_OS_INVALID_FUNCTION the path is not a terminal;
 *    GC_OS_INVALID_HANDLE no port is open; GC_OS_GEN_FAILURE the device failed or went away;
 *    GC_OS_INVALID_PARAMETER a value refused before anything was sent (see below);
 *    GC_OS_INVALID_NAME a port setting that is neither a device path nor a socket:// or
 *    rfc2217:// address; GC_OS_NAME_TOO_LONG a path or host name too long.
 *  - 10000 to 11999: a network link's failure, numbered like the Windows socket errors:
 *    GC_OS_HOST_NOT_FOUND unknown host; GC_OS_HOST_LOOKUP_FAILED no name server answers;
 *    GC_OS_CONNECTION_REFUSED no server listening; GC_OS_NET_TIMED_OUT no answer to the
 *    connect or the rfc2217 opening, or keep-alive probes unanswered; GC_OS_NET_UNREACHABLE
 *    and GC_OS_HOST_UNREACHABLE no route; GC_OS_NET_ACCESS_DENIED connection not permitted;
 *    GC_OS_CONNECTION_LOST the server closed or reset the connection (a dropped connection);
 *    GC_OS_NET_DEVICE_DOWN the server cannot open its serial device;
 *    GC_OS_NET_OPTION_REFUSED, GC_OS_NET_SETTINGS_REFUSED and GC_OS_NET_NO_BUFFERS an
 *    rfc2217 server that refused the COM-PORT-OPTION, did not take the line settings, or
 *    sent too much while the link opened.
 *  - GC_READ_END (599) and 2000 + n: a number in a controller reply could not be read
 *    (2064: characters that are not a number). A few entry points say that they report the
 *    bare status n or -1 instead.
 *  - -1: not available (the sample XYZ stage, gcgetdistance without a stage or link, a
 *    generator refusal with an unknown code, a homing reply without its status).
 *
 * gcget_error_text() gives a blank text for values that are not the library's own.
 *
 * @par Null pointers
 * A null pointer for an output is tolerated: that value is simply not stored. A null pointer
 * for a required input gives GC_OS_INVALID_PARAMETER and nothing is sent; entry points
 * without `ier` then do nothing.
 *
 * @par Closed link
 * With the link closed the I/O entry points do nothing and report 0: offline use, hosts rely
 * on it. They send nothing, leave the library's state alone and call no callback, except
 * where an entry point says otherwise (gcgetdistance and gchome_axis report -1, gcpoll gives
 * -1, gcchklimits passes every angle set, gcsetlimits stores the limits, gcshutter and
 * gcshutter_delayed store their delay, gcatten_delayed and gcqflush1 still call their
 * callbacks).
 *
 * @par Values refused with GC_OS_INVALID_PARAMETER (87)
 * <b>This paragraph is the one list of the host values refused with 87; keep it in step with
 * the argument checks.</b> A value is refused only where it would be sent (values that are
 * never sent are never refused); nothing is sent then, no callback is called and no state
 * changes. Refused are:
 *  - an angle of a circle in use that is not finite or lies beyond 3600 degrees either way
 *    (gcupdate, gcdrsc, gcqdrsc, gcx_check_target): reduced into one turn, 1e38 would read
 *    as 128 degrees;
 *  - a value that would reach the controller as a field of '*' where the controller would
 *    act on it wrongly: a NaN or
 *    infinite set-point (gcset_generator); a stage position or limit too wide for its field
 *    (gcsetdistance, gcsetdistlimits, gcupdate_dist); a drive speed, counting number or
 *    readings per sub-scan that gcdrsc or gcqdrsc is about to send and that its field cannot
 *    hold; an encoder value too wide for its field (gcencoder_set);
 *  - a circle outside 1 to 4 (gchome_axis, gcencoder_set);
 *  - a homing speed below 0.05 (its field would read 0.0 or less), NaN or too wide for its
 *    field (gchome_axis);
 *  - a delay too wide for its six-character field (gcshutter_delayed, gcatten_delayed).
 *
 * Finite values that the controller answers or refuses on its own keep their '*' field: a
 * generator set-point too wide, a limit too wide for gcsetlimits, the times of the timed
 * detector sequences. gcsetlimits has no `ier`: a NaN or infinite bound is neither stored nor
 * sent, the previous pair stays, and the error report at trace level 1 says why.
 *
 * @par Send errors
 * Every command goes out whole or is reported as failed: GC_OS_GEN_FAILURE when the device is
 * lost (GC_OS_CONNECTION_LOST when a network link's connection is), GC_OS_INVALID_HANDLE when
 * no port is open, GC_ERR_XON_TIMEOUT when the controller holds the line with XOFF for more
 * than 10 s (on a network link also: the server does not take the line for as long). State changes and callbacks happen only after
 * the controller has the command. When part of a command line went out before the hold ran
 * out, every later command is refused with GC_ERR_XON_TIMEOUT until gcreset, gcsoftreset or
 * gcopen, so that no command is ever appended to a fragment. Entry points without `ier`
 * cannot report a failed send. Below, "the send errors" means these values.
 *
 * @par Reply errors
 * A reply record is what the controller sends up to and including a carriage return (LF,
 * XON and XOFF dropped, the top bit of every byte cleared). Below, "the reply errors" means:
 * GC_ERR_TIMEOUT (no complete record within the time-out), GC_ERR_OVERFLOW (a record longer
 * than the reader's buffer), GC_ERR_INTERRUPTED (the controller sent BEL, EOT or ACK, which
 * end a reception at once and discard the input behind them) and GC_OS_GEN_FAILURE (the
 * device went away while the call waited: the wait ends at once; GC_OS_CONNECTION_LOST when a
 * network link's connection drops, or another network value). Calls marked "query" first
 * discard the input waiting on the line (pauses of 0.1 s while bytes keep arriving, at most
 * about 5 s).
 *
 * @par Owed replies
 * The controller answers in the order it was asked, and holds its answers back while it
 * works: behind a drive line, a homing, a stage move, a wait ("WA"), a timed sequence or
 * manual mode; the generator answers through it, sometimes late. A request sent while
 * nothing holds it back is answered within milliseconds. Nothing in a reply says which
 * request it answers, and no clock can tell a late reply from a lost one (a slow controller
 * or a pausing network breaks any estimate), so the library gives a record to a request by
 * order and form only: the form of an angle record (four decimal fields or more), of a
 * marker (the controller's echo of "W0", see below), or another value. For every request
 * whose answer has not come it keeps that form, when the controller should be free to send
 * it (its estimate of the work sent before: a drive's moves at their speeds with its waits,
 * counting and rewind; a homing's 12000 / speed; a stage move from where the stage stood,
 * no known end when it never was read; the milliseconds of a wait; manual mode: no known
 * end) and the reply time-out of its call. That estimate only sets how long a call waits,
 * never whose a record is. The rule, by case:
 *  - Before a call sends, it takes the answers still expected, oldest first: a record goes
 *    to the oldest expected request, whatever its form (an unreadable one is still its
 *    answer). One whose time has not come (its work should end, plus its reply time-out) is
 *    waited for that long: a call made while an earlier drive moves waits for that drive's
 *    end and handles its records as gcdrscwait would (angles stored and reported, readings
 *    counted; the next gcdrscwait reports them without waiting). When it still does not
 *    come, the call reports GC_ERR_TIMEOUT and sends nothing.
 *  - An answer that is overdue (its own call already waited its whole time), or owed behind
 *    work of no known end, gets a short grace (0.5 s, once per call for all such answers)
 *    and is then given up: it may come late, or never. A call whose own answer does not
 *    come gives it up too and reports GC_ERR_TIMEOUT.
 *  - While a given-up answer could still come, the line is out of step: no request goes
 *    out, for its answer could not be told from the late one. The next call first sends a
 *    marker, "W0
W0
" (the echo on and off again; the controller echoes the second "W0",
 *    and no reply of any request looks like that echo), and waits for its echo the grace
 *    after the work sent before it. Records that come before the echo go to the given-up
 *    requests that can have sent them (the oldest first), and when the echo comes every
 *    request sent before the marker has been answered or is lost: the line is in step and
 *    the call goes on. When the echo does not come, the call reports GC_ERR_TIMEOUT and
 *    sends nothing; the next call sends another marker (at most one per call). A record
 *    nobody asked for, found on the line before a request goes out, puts the line out of
 *    step the same way. A healthy line never sees a marker: the bytes of an open of an idle
 *    controller, and of every exchange on a line without a loss, are exactly the commands
 *    of each entry point.
 *  - A drive ends for the host when its closing angle record comes, whichever call reads
 *    it: gcdrscwait, or any exchange that takes it first (angles and shutter bits reported,
 *    motion_cb with 0, the end checked, see gcx_drive_result). A drive whose closing record
 *    is lost ends when a later record shows its line was carried out (motion_cb with 0; the
 *    next angle record is compared with its ends). motion_cb hears 0 once per drive.
 *  - A shutter or attenuator line sent behind a request still owed (an un-waited drive) is
 *    carried out by the controller only after it: shutter_cb and attenuator_cb hear it when
 *    everything before it has come, after what the drive reports, so that at rest the host
 *    was last told what the controller holds.
 *  - gcopen forgets what was owed. A controller that answers the probe at once (within
 *    0.1 s) was free, and its answer is the probe's. One that answers later was busy,
 *    perhaps with another user's move, whose records came first: the open then sends a
 *    marker, and the last angle record before its echo is the controller's word. (A move
 *    of another user that ends within that 0.1 s of the probe, its closing record crossing
 *    the probe, is the one case the open takes for a free controller: the next exchange
 *    then meets a record nobody asked for and settles the line as above.) Probes left
 *    unanswered (a controller that is off, or busy past the probe's time) are given up.
 *  - gcdrscwait after a time-out goes on waiting for the same drive, and a wait that runs
 *    out does not report the end of the motion. gcflush strikes the records it discards off
 *    the owed answers (a drive's discarded closing record ends that drive); gcreset and
 *    gcsoftreset forget them all (a reset that is not answered leaves the line out of
 *    step). A record too long for its reader is dropped up to its carriage return; a record
 *    begun when a reader gave up is completed by the next reader.
 * A record sent twice by the line (a device server's repeat) is discarded when it is on the
 * line before the next request goes out; a copy that comes after that request cannot be
 * told from its answer when their forms are alike.
 *
 * @par Time-outs and blocking
 * Every entry point runs to completion on the calling thread; the "Blocks" line of each gives
 * its longest wait for its own exchange. Before it, a call that exchanges with the controller
 * may wait for answers still owed (see Owed replies): an earlier drive until its expected end
 * and 15 s more, overdue answers 0.5 s, and after a loss a marker's echo 0.5 s more. A reply
 * owed behind work sent before the request (a wait, a move) is given that work's expected
 * time on top of the call's own time-out; behind work of no known end, only 0.5 s. Durations are measured on a monotonic clock: a change of the wall clock
 * does not shorten or stretch a wait. A time-out of 0 or less, or NaN, waits without limit.
 * A command can wait up to 10 s while the controller holds the line with XOFF. While a call
 * waits for a reply it asks interrupt_cb when it begins and then once every 10 ms, however
 * the bytes come (on a slow line not once for each byte); a nonzero answer ends that
 * wait early: gcdrscwait and gchome_axis then reset the controller and report it, and so
 * does any call that was taking the records of an un-waited drive when the answer came
 * (the host wants the circles stopped); the other calls go on with what had arrived
 * (usually reporting it as unreadable). With no
 * interrupt_cb registered a wait sleeps until bytes arrive or its time-out ends.
 *
 * @par Callbacks
 * The nine callbacks of gc_callbacks() run on the thread that called the library, nested in
 * the library call, before it returns; they must not call back into the library. Arguments
 * are passed by address. An empty slot is skipped; an empty interrupt_cb or idle_cb counts as
 * the answer 0. trace_cb texts carry the controller's bytes unescaped (control characters
 * and the carriage return included) and are blank-padded, not NUL-terminated: ">" and the
 * command line sent (trace level 3 or more) or "<" and the record received (level 4 or
 * more), 120 characters; the text of a fault the controller reported in an angle reply
 * (encoder, shutter or attenuator time-out), 128 characters, at any trace level.
 *
 * @par Threads
 * The library keeps one library-wide session (link, controller state, limits, callbacks) and
 * starts no thread. It is not thread-safe: call it from one thread at a time (any thread, if
 * the host serialises the calls). interrupt_cb is asked often while a call waits, so it must
 * be cheap.
 *
 * @par Ports and environment
 * gcsetport(n) selects COMn (1 to 4); gcopen() then opens the value of the environment
 * variable GONIOCTL_COMn when it is set and not blank (read afresh at every gcopen, blanks
 * around it ignored), otherwise /dev/ttyS0 .. /dev/ttyS3. The value is one of:
 *  - a device path: a terminal device, held exclusively while open;
 *  - "socket://HOST:PORT": a raw TCP stream to a serial device server (ser2net's raw mode,
 *    the TCP server mode of device servers), whose own configuration sets its line;
 *  - "rfc2217://HOST:PORT": Telnet with the COM-PORT-OPTION of RFC 2217; gcopen sets the
 *    server's line as it sets a local one, and IAC bytes in data are doubled and undoubled.
 * HOST is a name or an address, an IPv6 address in brackets ("rfc2217://[::1]:7000"); PORT
 * is 1 to 65535; the scheme names may be written in any case. Any other "name://" is refused
 * with GC_OS_INVALID_NAME. The connect waits up to 5 s over all the host's addresses, the
 * rfc2217 opening up to 5 s more. A connection's idle time is probed with keep-alive, so a
 * server that vanishes without closing is noticed within about 30 s. The line runs at 9600
 * baud, 8 data bits, no parity, one stop bit, XON/XOFF flow control. Trace level 3 names
 * what gcopen opened ("COMOPEN terminal PATH", "COMOPEN socket HOST PORT", "COMOPEN rfc2217
 * HOST PORT").
 *  - KORU$DBGLEVEL or KORU_DBGLEVEL: trace level, a plain decimal number (0 or unset: quiet;
 *    1: a three-line report of every error value on standard output; 3: command lines; 4:
 *    reply records; 5 to 8: single bytes). Read once, at the first call that needs it.
 *  - VESK$STAGE or VESK_STAGE: a motorized detector-distance stage is present when set and
 *    not blank. Read once, at the first stage call (or gcmanual_mode).
 *
 * A name with a '$' is also looked up with '_' in its place, and a value that is itself the
 * name of a variable is followed (at most 16 times).
 *
 * @par Wire notation
 * Command texts are given as C strings; "\r" is the carriage return that ends a line.
 * Numbers go out in fixed-width fields shown in printf notation (%6.1f, %5d): right-justified,
 * blank-filled, rounded halves away from zero; a value too wide for its field is written as
 * that many '*'. Where an entry point says "one command per line", a text of several
 * commands is sent as separate lines, a new one at each of the command letters A S D C M I W
 * U (the mnemonics GC, GS, RC and WA stay whole), each ended by a carriage return.
 *
 * @par Names with a '$'
 * gc$is_open, gc$needupdate and gc$stage_is_motorized are exported with the '$' in their
 * symbol names. C and C++ hosts call them as gc_is_open, gc_needupdate and
 * gc_stage_is_motorized: these declarations carry an asm label, so they bind to the '$'
 * symbols and compile cleanly under -Wpedantic. Fortran hosts use
 * bind(C, name="gc$is_open").
 */
#ifndef GONIOCTL_H
#define GONIOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Marks an exported entry point (default visibility while the library itself is built). */
#if defined(GONIOCTL_BUILDING)
#define GC_API __attribute__((visibility("default")))
#else
#define GC_API
#endif

/** Binds a C name to an exported symbol that carries a '$'. */
#define GC_SYMBOL(name) __asm__(name)

/* ---- Version ----------------------------------------------------------- */

#define GONIOCTL_VERSION_MAJOR 1        /**< Major version: changes break the ABI. */
#define GONIOCTL_VERSION_MINOR 3        /**< Minor version: additions. */
#define GONIOCTL_VERSION_PATCH 0        /**< Patch version: fixes. */
#define GONIOCTL_VERSION_STRING "1.3.0" /**< The version as a text. */

/* ---- Circles ----------------------------------------------------------- */

/* Axis numbers of the commands; a motion mask has bit 1 << (circle - 1). */
#define GC_CIRCLE_2THETA 1 /**< 2-theta, angles[0]. */
#define GC_CIRCLE_OMEGA 2  /**< Omega, angles[1]. */
#define GC_CIRCLE_PHI 3    /**< Phi, angles[2]. */
#define GC_CIRCLE_CHI 4    /**< Chi, angles[3] (goniometer type 3 only). */
#define GC_AXIS_STAGE 5    /**< Detector-distance stage. */

/* ---- Drive modes (gcdrsc, gcqdrsc) -------------------------------------- */

#define GC_DRIVE_NO_MOTION 0  /**< Send the kept drive line (and the counting command). */
#define GC_DRIVE_MOVE 1       /**< Plain move; any value other than 0, 2 and 3 also moves. */
#define GC_DRIVE_OSCILLATE 2  /**< Oscillation scan (types 2 and 4; a move on type 3). */
#define GC_DRIVE_ROTATE_PHI 3 /**< One phi turn with detector gate and shutter. */

/* ---- Drive flag bits (gcdrsc, gcqdrsc) ---------------------------------- */

#define GC_FLAG_COUNT 1            /**< Counting command (type 3): readings for gcdrscwait. */
#define GC_FLAG_DETECTOR_GATE 2    /**< Detector gate on with lead wait, off after trail wait. */
#define GC_FLAG_SHUTTER_CLOSE 4    /**< Close the shutter after the scan. */
#define GC_FLAG_REWIND 8           /**< Bring the scan circle back to where the scan began. */
#define GC_FLAG_SHUTTER_OPEN 16    /**< Open the shutter before the scan. */
#define GC_FLAG_COUNTER_RESET 32   /**< "I -1" first. */
#define GC_FLAG_ATTENUATED_OPEN 64 /**< Open with the attenuator in (instead of 16). */

/* ---- Status values ----------------------------------------------------- */

/** Facility of the library's own errors. */
#define GC_FACILITY 1101
/** The library's own error of code 1..36; its text comes from gcget_error_text(). */
#define GC_ERROR(code) (GC_FACILITY * 65536 + (code))

/** "Attempt to drive into OMEGA positive collision limit" */
#define GC_ERR_OMEGA_POSITIVE_LIMIT GC_ERROR(1)
/** "Attempt to drive into OMEGA negative collision limit" */
#define GC_ERR_OMEGA_NEGATIVE_LIMIT GC_ERROR(2)
/** "Attempt to drive into OMEGA-2THETA collision limit" */
#define GC_ERR_OMEGA_2THETA_LIMIT GC_ERROR(3)
/** "Attempt to drive into CHI collision limit" */
#define GC_ERR_CHI_LIMIT GC_ERROR(4)
/** "Attempt to drive into PHI collision limit" */
#define GC_ERR_PHI_LIMIT GC_ERROR(5)
/** "Can't find decimal point in angles sent by controller" */
#define GC_ERR_NO_DECIMAL_POINT GC_ERROR(6)
/** "Goniometer angles must be updated first" */
#define GC_ERR_NEED_UPDATE GC_ERROR(7)
/** "Goniometer in collision.  Back off in MANUAL mode" */
#define GC_ERR_COLLISION GC_ERROR(8)
/** "Zero length record read from goniometer controller" */
#define GC_ERR_EMPTY_RECORD GC_ERROR(9)
/** "Timeout waiting for reply from goniometer controller" */
#define GC_ERR_TIMEOUT GC_ERROR(10)
/** "Error reading numeric value from goniometer controller" */
#define GC_ERR_BAD_NUMBER GC_ERROR(11)
/** "Timeout waiting for XON from goniometer controller" */
#define GC_ERR_XON_TIMEOUT GC_ERROR(12)
/** "GCGETW buffer overflow reading from goniometer controller" */
#define GC_ERR_OVERFLOW GC_ERROR(13)
/** "Interrupted by user" */
#define GC_ERR_INTERRUPTED GC_ERROR(14)
/** "Can't reset goniometer controller. Check serial link." */
#define GC_ERR_RESET_FAILED GC_ERROR(15)
/** "2-Theta encoder error" */
#define GC_ERR_2THETA_ENCODER GC_ERROR(16)
/** "Omega encoder error" */
#define GC_ERR_OMEGA_ENCODER GC_ERROR(17)
/** "Phi encoder error" */
#define GC_ERR_PHI_ENCODER GC_ERROR(18)
/** "Chi encoder error" */
#define GC_ERR_CHI_ENCODER GC_ERROR(19)
/** "Goniometer controller received unrecognized characters" */
#define GC_ERR_UNRECOGNIZED GC_ERROR(20)
/** "Shutter timeout error" */
#define GC_ERR_SHUTTER_TIMEOUT GC_ERROR(21)
/** "Attenuator timeout error" */
#define GC_ERR_ATTENUATOR_TIMEOUT GC_ERROR(22)
/** "Attempt to drive >360 deg or beyond collision limits" */
#define GC_ERR_BEYOND_LIMITS GC_ERROR(23)
/** "Attempt to drive into 2THETA positive collision limit" */
#define GC_ERR_2THETA_POSITIVE_LIMIT GC_ERROR(24)
/** "Attempt to drive into 2THETA negative collision limit" */
#define GC_ERR_2THETA_NEGATIVE_LIMIT GC_ERROR(25)
/** "Error message sent from goniometer controller" (not reported by this library) */
#define GC_ERR_CONTROLLER_MESSAGE GC_ERROR(26)
/** "Attempt to move chi on 3-circle goniometer" (not reported by this library) */
#define GC_ERR_CHI_ON_3_CIRCLE GC_ERROR(27)
/** "Generator: Illegal command, arguments require or incorrect" */
#define GC_ERR_GEN_ILLEGAL GC_ERROR(28)
/** "Generator: Can use command only in computer mode" */
#define GC_ERR_GEN_LOCAL_MODE GC_ERROR(29)
/** "Generator: Switched off" */
#define GC_ERR_GEN_OFF GC_ERROR(30)
/** "Generator: Power limited" */
#define GC_ERR_GEN_POWER_LIMIT GC_ERROR(31)
/** "GGCS command string too long" */
#define GC_ERR_LINE_TOO_LONG GC_ERROR(32)
/** "Tried to move 2theta, omega or kappa beyond coupled limits" (not reported by this library) */
#define GC_ERR_COUPLED_LIMITS GC_ERROR(33)
/** "Non-physical kappa angle" (not reported by this library) */
#define GC_ERR_KAPPA GC_ERROR(34)
/** "Attempt to drive non-controllable axis" (not reported by this library) */
#define GC_ERR_NOT_CONTROLLABLE GC_ERROR(35)
/** "Angle being homed is lost: issue UPDATE, then HOMEAXIS command" */
#define GC_ERR_HOME_LOST GC_ERROR(36)

/* Operating-system errors of the port, in Windows numbering. */
#define GC_OS_INVALID_FUNCTION 1   /**< The device is not a terminal. */
#define GC_OS_FILE_NOT_FOUND 2     /**< No such device. */
#define GC_OS_ACCESS_DENIED 5      /**< No permission, or the port is held by another program. */
#define GC_OS_INVALID_HANDLE 6     /**< No port is open. */
#define GC_OS_GEN_FAILURE 31       /**< The device failed or went away. */
#define GC_OS_INVALID_PARAMETER 87 /**< A value refused before anything was sent. */
/** The port setting is neither a device path nor a socket:// or rfc2217:// address. */
#define GC_OS_INVALID_NAME 123
#define GC_OS_NAME_TOO_LONG 206 /**< The port setting's path or host name is too long. */

/* Network links (socket://, rfc2217://), numbered like the Windows socket errors. */
#define GC_OS_NET_ACCESS_DENIED 10013 /**< The system refused the connection (a firewall rule). */
/** rfc2217: the server refused the COM-PORT-OPTION or 8-bit data. */
#define GC_OS_NET_OPTION_REFUSED 10043
/** rfc2217: the server did not take the line settings (or answered another value). */
#define GC_OS_NET_SETTINGS_REFUSED 10045
#define GC_OS_NET_UNREACHABLE 10051 /**< No route to the server's network. */
/** The device server could not open its serial device (ser2net: "Device open failure"): the
    device is missing, held by another program, or the server may not use it. */
#define GC_OS_NET_DEVICE_DOWN 10064
/** The server closed or reset the connection: at the open, or while a call waited or sent
    (the wait ends at once, as for a device gone). */
#define GC_OS_CONNECTION_LOST 10054
/** rfc2217: the server sent more data during the opening than the library holds. */
#define GC_OS_NET_NO_BUFFERS 10055
/** The server did not answer the connect or the rfc2217 opening within 5 s, or stopped
    answering the connection's keep-alive probes. */
#define GC_OS_NET_TIMED_OUT 10060
#define GC_OS_CONNECTION_REFUSED 10061 /**< Nobody listens on that port: no server running. */
#define GC_OS_HOST_UNREACHABLE 10065   /**< No route to the server. */
#define GC_OS_HOST_NOT_FOUND 11001     /**< The host name is unknown. */
/** The host name could not be looked up now (no name server answers). */
#define GC_OS_HOST_LOOKUP_FAILED 11002

/** A number in a reply could not be read: the text ended before it. Other read failures
    give 2000 + their status (2064 for characters that are not a number). */
#define GC_READ_END 599

/* ---- Callback types (registered with gc_callbacks) -------------------- */

/** New angles: angles[4], degrees 0..360 (2-theta, omega, phi, chi). */
typedef void (*gc_angles_cb)(const float *angles);
/** The moving circles changed: *mask has bit 1 << (circle - 1) per moving circle; 0 = at
 *  rest (the drive has ended). */
typedef void (*gc_motion_cb)(const int32_t *mask);
/** Shutter state: 1 opened, 0 closed; after a drive, the reply's shutter bits 0 to 3. */
typedef void (*gc_shutter_cb)(const int32_t *state);
/** Attenuator state: 1 in, 0 out. */
typedef void (*gc_attenuator_cb)(const int32_t *state);
/** Spare slot: stored, never called. */
typedef void (*gc_spare_cb)(void);
/** The host's interrupt state: nonzero means the user wants to interrupt. Asked often while a
 *  call waits: keep it cheap. */
typedef int32_t (*gc_interrupt_cb)(void);
/** Asked by gcwait_anykey: a negative answer ends that wait. */
typedef int32_t (*gc_idle_cb)(void);
/** Sets the host's interrupt state to *state (0 around a reset, 1 after an interrupted
 *  drive, so that the host still sees the interruption). */
typedef void (*gc_set_interrupt_cb)(const int32_t *state);
/** A diagnostic text of len characters, blank-padded, not NUL-terminated, carrying the
 *  controller's bytes unescaped (see Callbacks). */
typedef void (*gc_trace_cb)(const char *text, int32_t len);

/* ---- Error text -------------------------------------------------------- */

/**
 * @brief Writes the text of a status value.
 *
 * @param[in]  value  status value (by value).
 * @param[out] text   char[128]: the text, blank-padded to 128 characters, no terminator.
 *                    Left untouched for 0; all blanks for a value that is not the library's
 *                    own; "ZARIM error #" and the value for a library value without a text.
 *                    Null: nothing is written.
 * @return 0.
 * @par Sends
 *   Nothing. Works with the link closed.
 * @par Blocks
 *   No.
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcget_error_text(int32_t value, char *text);

/* ---- Link -------------------------------------------------------------- */

/**
 * @brief Selects the port COM1..COM4 for the next gcopen.
 *
 * @param[in]  port  1 to 4 (by value); below 1 selects 1, above 4 selects 4. A port chosen
 *                   while the link is open takes effect at the next gcopen.
 * @param[out] ier   always 0.
 * @return 0.
 * @par Sends
 *   Nothing.
 * @par Blocks
 *   No.
 * @par Errors
 *   None.
 */
GC_API int32_t gcsetport(int32_t port, int32_t *ier);

/**
 * @brief Opens the link to the controller and prepares it.
 *
 * Opens the device or network link of the selected port (see Ports and environment),
 * closing a link that is already open first; programs the line; discards waiting input;
 * makes sure the controller does not echo commands; sends the opening commands. Forgets owed
 * replies and ends a refusal left by a part-sent command. On goniometer type 4 it clears
 * the need-update flag. A controller that is merely silent still opens: the next exchange
 * reports it. A device server that drops the connection during the open (ser2net does
 * while it still closes its previous client's connection) is tried again, with growing
 * pauses, for up to 2 s; one that still says its port is in use gives GC_OS_ACCESS_DENIED,
 * as a local device held by another program does.
 *
 * @param[out] ier  0 when the link is open; otherwise an OS value and the link stays closed.
 * @return 0.
 * @par Sends
 *   The echo probe "U0,0.0\r" (query, one record read). If that record starts with "U0,0"
 *   the echo is on: the answer is read (1 s) and "W0\r" sent (its echo read, 1 s). When the
 *   probe failed, the input is discarded and the probe tried once more. Then "DL0\r" and
 *   "DT1 W-7\r" (detector signal off).
 *   A probe answered later than 0.1 s (a busy controller) is followed by a marker,
 *   "W0\rW0\r", whose echo is read (see Owed replies).
 * @par Blocks
 *   The probe's answer from a free controller: a few milliseconds on a local line. Up to
 *   about 32 s when the controller does not answer (two 15 s probe waits); a network link
 *   adds its connect time-out (5 s), on rfc2217 the opening (5 s), and up to 2 s of tries
 *   again when the server drops the connection; a device server that answers the probe with
 *   words of its own is given 1 s to close the connection.
 * @par Errors
 *   GC_OS_FILE_NOT_FOUND, GC_OS_ACCESS_DENIED (port held by another program, also through a
 *   device server, or no permission), GC_OS_INVALID_FUNCTION (not a terminal), GC_OS_GEN_FAILURE (also a device
 *   lost during the open handshake), GC_OS_INVALID_NAME and GC_OS_NAME_TOO_LONG (the port
 *   setting), and on a network link the values 10000 to 11999 (see Status values), among
 *   them GC_OS_CONNECTION_LOST for a server that closes the connection during the open and
 *   GC_OS_NET_DEVICE_DOWN for one that cannot open its serial device (not tried again).
 */
GC_API int32_t gcopen(int32_t *ier);

/**
 * @brief Closes the link.
 *
 * Releases the port. Everything else (angles, limits, flags, callbacks, the kept drive line)
 * keeps its value until changed.
 *
 * @param[out] ier  0, or the OS value of a failed close (the link is closed all the same).
 * @return 0.
 * @par Sends
 *   Nothing.
 * @par Blocks
 *   No.
 * @par Errors
 *   GC_OS_GEN_FAILURE.
 */
GC_API int32_t gcclose(int32_t *ier);

/**
 * @brief Tells whether the link is open (exported as gc$is_open).
 * @return 1 while the link is open, else 0.
 */
GC_API int32_t gc_is_open(void) GC_SYMBOL("gc$is_open");

/**
 * @brief Sets the goniometer type.
 *
 * Type 3 is the only type with a chi circle (and the counting command); types 2 and 4 have
 * none, and type 4 works at a finer resolution (moves of 0.001 degree, four decimals).
 *
 * @param[in] type  int32_t, by address: 2, 3 or 4; below 2 stores 2, above 4 stores 4. Null
 *                  leaves the type as it is.
 * @return The type before the call (3 at load).
 * @par Sends
 *   Nothing. Works with the link closed.
 */
GC_API int32_t gcset_goniometer(const int32_t *type);

/**
 * @brief Returns the goniometer type.
 * @return 2, 3 or 4 (3 at load).
 */
GC_API int32_t gcget_goniometer(void);

/**
 * @brief Returns the controller type.
 * @return 1, always.
 */
GC_API int32_t gcget_controller_type(void);

/**
 * @brief Stores an override value; nothing in the library acts on it.
 *
 * @param[in] value  stored while the link is open (by value); 0 is stored while it is closed.
 *                   The resets and a drive that moves a circle set it back to 0.
 * @return 0.
 */
GC_API int32_t gcoverride(int32_t value);

/** @brief Reports success and does nothing else. @param[out] ier 0. @return 0. */
GC_API int32_t gcsetman(int32_t *ier);

/**
 * @brief Reports success; the first argument is not read.
 * @param[in]  unused  not read (null is fine).
 * @param[out] ier     0.
 * @return 0.
 */
GC_API int32_t gcsetchi(const void *unused, int32_t *ier);

/**
 * @brief Reports success; the first argument is not read.
 *
 * It reports no version: the library's version is GONIOCTL_VERSION_STRING.
 * @param[in]  unused  not read (null is fine).
 * @param[out] ier     0.
 * @return 0.
 */
GC_API int32_t gcgetversion(const void *unused, int32_t *ier);

/** @brief Reports success and does nothing else. @param[out] ier 0. @return 0. */
GC_API int32_t gcsetbypass(int32_t *ier);

/** @brief Reports success and does nothing else. @param[out] ier 0. @return 0. */
GC_API int32_t gcresetbypass(int32_t *ier);

/**
 * @brief Discards every received byte waiting on the link.
 *
 * Those the library holds and those still with the device or connection. A reply it
 * discards is no longer owed (see Owed replies).
 *
 * @return 0.
 * @par Sends
 *   Nothing.
 * @par Blocks
 *   0.1 s after each batch of bytes found, until a look finds the line quiet; gives up after
 *   50 batches (about 5 s) on a line that never falls quiet.
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcflush(void);

/**
 * @brief Counts the received bytes waiting.
 *
 * @param[out] count  int32_t: the number of bytes received and not yet taken by a reader
 *                    (those the library holds, a record begun, and those still with the
 *                    device or connection; on rfc2217 data bytes only, the Telnet protocol
 *                    between them not counted); -1 while the link is closed.
 * @return 0.
 * @par Blocks
 *   No.
 */
GC_API int32_t gcpoll(int32_t *count);

/* ---- Controller reset -------------------------------------------------- */

/**
 * @brief Hard reset: resets the controller, re-reads the angles, closes the shutter.
 *
 * Up to four attempts, each: BEL and a carriage return, the input discarded, BEL and a
 * carriage return again, a wait of up to 5 s for the controller to answer with BEL (the
 * host's interrupt state is set to 0 with set_interrupt_cb for that wait and restored
 * afterwards), then XON and a carriage return. After the answer: a pause of 0.25 s, the
 * input discarded, no readings outstanding, override 0, the angles read (as gcreada, the
 * host's interrupt state again held at 0 for the read, so that an interruption still
 * pending cannot cut it short and leave the shutter open), then
 * motion_cb with 0 and the shutter closed as by gcshutter with mode 0 (shutter_cb and
 * attenuator_cb with 0). Forgets owed replies and ends a refusal left by a part-sent
 * command. Also called by the library itself when a drive or a homing is interrupted and
 * when a drive ends in collision.
 *
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   "\a\r", "\a\r", "\x11\r" per attempt; then "U0,0.0\r" (query) and "W-1,WA 10,W-3\r".
 * @par Blocks
 *   About 20 s when nothing answers (four 5 s waits); then up to 15 s for the angles.
 * @par Errors
 *   GC_ERR_RESET_FAILED (no answer four times; nothing else changed), the errors of
 *   gcreada (the reset was answered: readings and override cleared, no motion_cb, shutter
 *   not closed), the send errors.
 */
GC_API int32_t gcreset(int32_t *ier);

/**
 * @brief Soft reset: resets the controller and re-reads the angles.
 *
 * As gcreset with ACK ("\x06\r") in place of BEL; the shutter is not touched. When shutter
 * lines sent behind owed work were still to be reported (see Owed replies), shutter_cb gets
 * what the angle read's status word says of line 3 (2 on, 0 off): they may or may not have
 * been carried out.
 *
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   "\x06\r", "\x06\r", "\x11\r" per attempt; then "U0,0.0\r" (query).
 * @par Blocks
 *   As gcreset.
 * @par Errors
 *   As gcreset.
 */
GC_API int32_t gcsoftreset(int32_t *ier);

/* ---- Callbacks --------------------------------------------------------- */

/**
 * @brief Registers the nine host callbacks.
 *
 * Replaces all nine slots; a null pointer empties its slot. The nine function pointers are
 * passed by value. The slots keep their values across gcclose and gcopen. See the callback
 * types for when each is called.
 *
 * @param[in] angles         new angles (gcreada, gcdrscwait, resets).
 * @param[in] motion         moving-axes mask (gcdrsc, gcqdrsc, gcqflush1; 0 at the end of a
 *                           drive and after a reset).
 * @param[in] shutter        shutter state (gcshutter and friends, gcdrscwait, gcreset).
 * @param[in] attenuator     attenuator state (gcinat, gcatten_delayed, closing the shutter).
 * @param[in] spare          stored, never called.
 * @param[in] interrupt      asked while a call waits and after every drive record.
 * @param[in] idle           asked by gcwait_anykey only.
 * @param[in] set_interrupt  sets the host's interrupt state (resets, interrupted drive).
 * @param[in] trace          diagnostic texts (see Callbacks).
 * @return 0.
 * @par Sends
 *   Nothing. At trace level 7 or more it hands "GC_CALLBACKS: ..." (17 characters) to the
 *   new trace callback.
 */
GC_API int32_t gc_callbacks(gc_angles_cb angles, gc_motion_cb motion, gc_shutter_cb shutter,
                            gc_attenuator_cb attenuator, gc_spare_cb spare,
                            gc_interrupt_cb interrupt, gc_idle_cb idle,
                            gc_set_interrupt_cb set_interrupt, gc_trace_cb trace);

/**
 * @brief Waits until idle_cb answers negative or interrupt_cb answers nonzero.
 *
 * Asks idle_cb, then interrupt_cb, pausing about a millisecond between rounds. Returns at
 * once when neither is registered.
 *
 * @return 0.
 * @par Sends
 *   Nothing.
 * @par Blocks
 *   Until one of the two callbacks ends the wait.
 */
GC_API int32_t gcwait_anykey(void);

/* ---- Angles ------------------------------------------------------------ */

/**
 * @brief Reads the four circle angles from the controller.
 *
 * The reply holds decimal fields (the angles) and two status words; the number of decimal
 * points is learnt from the first good reply (4 to 16) and every later reply must carry as
 * many. The angles are stored (gcgetangles) and handed to angles_cb, also when the status
 * words report a fault. The need-update flag is cleared when a circle in use reads between
 * 1 and 359 degrees (exclusive), except after a homing lost its circle (see gchome_axis). Encoder, shutter and attenuator faults in the status words
 * go to trace_cb and do not fail the call.
 *
 * @param[out] angles  float[4], degrees 0..360. After a fault in the status words, the
 *                     angles read; after GC_ERR_BAD_NUMBER the first four values read, not
 *                     reduced; 0.0 after any other failure.
 * @param[out] ier     0 or a status.
 * @return 0.
 * @par Sends
 *   "U0,0.0\r" (query), one record read.
 * @par Blocks
 *   Up to 15 s for the reply.
 * @par Errors
 *   GC_ERR_NO_DECIMAL_POINT, GC_ERR_BAD_NUMBER, and from the status words GC_ERR_COLLISION,
 *   GC_ERR_UNRECOGNIZED, GC_ERR_BEYOND_LIMITS (angles stored all the same); the reply errors
 *   and the send errors.
 */
GC_API int32_t gcreada(float *angles, int32_t *ier);

/**
 * @brief Copies the stored angle set: the angles last read or reported.
 *
 * @param[out] angles  float[4], degrees 0..360 (0.0 at load).
 * @return 0.
 * @par Sends
 *   Nothing; works with the link closed.
 */
GC_API int32_t gcgetangles(float *angles);

/**
 * @brief Reads the need-update flag (exported as gc$needupdate).
 *
 * Nonzero while the controller's angles must be set with gcupdate before the circles may be
 * driven or homed (1 at load).
 *
 * @param[out] flag  int32_t: the flag while the link is open; left unchanged while it is
 *                   closed.
 * @return 0.
 */
GC_API int32_t gc_needupdate(int32_t *flag) GC_SYMBOL("gc$needupdate");

/**
 * @brief Sets the need-update flag.
 *
 * @param[in] flag  the new flag (by value); ignored while the link is closed.
 * @return 0.
 */
GC_API int32_t gcset_needupdate(int32_t flag);

/**
 * @brief Reports success; the two arguments are not touched.
 * @param      unused1  not touched.
 * @param      unused2  not touched.
 * @param[out] ier      0.
 * @return 0.
 */
GC_API int32_t gcgetstatus(void *unused1, void *unused2, int32_t *ier);

/**
 * @brief Clears eleven status words and reports success; asks the controller nothing.
 * @param[out] words  int32_t[11], all set to 0.
 * @param[out] ier    0.
 * @return 0.
 */
GC_API int32_t gcsysstatus(int32_t *words, int32_t *ier);

/**
 * @brief Tells the controller where the circles stand, and clears the need-update flag.
 *
 * Reads the angles first (as gcreada), then sends one update per circle in use (2-theta,
 * omega, phi, and chi on type 3) with the requested angle reduced into 0..360. On type 3 the
 * controller keeps the fraction of a degree it holds: a requested fraction more than half a
 * degree from the current one moves the whole degrees by one towards it (10.9 with the
 * controller at 20.1 is sent as 11.900). Each reply's four angles are stored and written to
 * reported. A failure part-way leaves the circles updated so far.
 *
 * @param[in]  requested  float[4], degrees, any real values.
 * @param[out] reported   float[4], degrees 0..360: the angles the controller reported last.
 * @param[out] ier        0 or a status.
 * @return 0.
 * @par Sends
 *   "U0,0.0\r", then "U%1d,%9.3f\r" per circle in use, each a query with one record read.
 * @par Blocks
 *   Up to 15 s per exchange: 60 s on types 2 and 4, 75 s on type 3.
 * @par Errors
 *   The errors of gcreada (nothing else sent), GC_READ_END or 2064 for an update reply
 *   without four numbers, GC_OS_INVALID_PARAMETER, the reply errors and the send errors.
 */
GC_API int32_t gcupdate(const float *requested, float *reported, int32_t *ier);

/**
 * @brief Reads the two reference values.
 *
 * The first two numbers of the reply (separated by blanks, commas or tabs), rounded to
 * integers halves away from zero. When the reply's carriage return lies beyond column 30
 * the request is sent once more and the second reply read. A reply without a carriage return
 * or with fewer than two numbers gives first 0, second unchanged and `ier` 0.
 *
 * @param[out] first   int32_t: the first value; 0 unless both were read.
 * @param[out] second  int32_t: the second value; unchanged unless both were read.
 * @param[out] ier     0 or a status.
 * @return 0.
 * @par Sends
 *   "I\r", one record read (at most twice).
 * @par Blocks
 *   Up to 5 s per reply, 10 s in all.
 * @par Errors
 *   -1 or 2064 for a number that cannot be read (2064 also for one beyond 32 bits), the
 *   reply errors and the send errors.
 */
GC_API int32_t gcreadref(int32_t *first, int32_t *second, int32_t *ier);

/* ---- Limits ------------------------------------------------------------ */

/**
 * @brief Copies the five software limit pairs.
 *
 * Pairs, in degrees, in the order 2-theta, omega, phi, chi and the coupled pair on omega
 * minus 2-theta. At load: -110/110, -57.5/57.5, 0/0, 0/0, -58/58. A pair 0/0 leaves its
 * circle unrestricted. The limits survive gcclose and gcopen.
 *
 * @param[out] low   float[5], low bounds.
 * @param[out] high  float[5], high bounds.
 * @return 0.
 * @par Sends
 *   Nothing; works with the link closed.
 */
GC_API int32_t gcgetlimits(float *low, float *high);

/**
 * @brief Stores the five limit pairs and sends them to the controller.
 *
 * The pairs are stored first (also with the link closed) and used by gcchklimits and every
 * drive; then the limit of each circle in use and the coupled limit are sent. Both arrays
 * are required: with a null one nothing is stored or sent. See "Values refused" for a NaN or
 * infinite bound.
 *
 * @param[in] low   float[5], low bounds in degrees (2-theta, omega, phi, chi, coupled).
 * @param[in] high  float[5], high bounds in degrees.
 * @return 0.
 * @par Sends
 *   "B%1d,%8.3f%8.3f\r" per circle in use (axes 1 to 3, and 4 on type 3), then
 *   "L %8.3f%8.3f\r" (the coupled pair). No reply is read.
 * @par Blocks
 *   Only while the controller holds the line with XOFF.
 * @par Errors
 *   None (no `ier`): a failed send is not reported.
 */
GC_API int32_t gcsetlimits(const float *low, const float *high);

/**
 * @brief As gcgetlimits, with each unrestricted circle (0/0) shown as -360/360.
 *
 * The coupled pair is reported as stored.
 * @param[out] low   float[5].
 * @param[out] high  float[5].
 * @return 0.
 */
GC_API int32_t gcgetfulllimits(float *low, float *high);

/**
 * @brief Checks a set of target angles against the software and collision limits.
 *
 * Pure arithmetic on the angles and the stored limits; the drive request runs the same
 * check (selector 0) before it sends anything. Every test runs and each failure overwrites
 * `ier`: the last failing test in the order 2-theta, omega, coupled, chi, phi is reported.
 * Angles are taken modulo 360 and bounds are inclusive; a NaN or infinite angle fails.
 *
 * @param[in]  angles    float[4], target degrees, any real values.
 * @param[in]  selector  by value: 0 for the arc tests (2-theta, omega and omega minus 2-theta
 *                       against their arcs), any other value for the bound tests.
 * @param[out] ier       0 when every test passes, else the code of the last failure.
 * @return 0.
 * @par Sends
 *   Nothing. With the link closed every angle set passes.
 * @par Errors
 *   GC_ERR_2THETA_POSITIVE_LIMIT, GC_ERR_2THETA_NEGATIVE_LIMIT, GC_ERR_OMEGA_POSITIVE_LIMIT,
 *   GC_ERR_OMEGA_NEGATIVE_LIMIT, GC_ERR_OMEGA_2THETA_LIMIT, GC_ERR_CHI_LIMIT (type 3 only),
 *   GC_ERR_PHI_LIMIT, GC_OS_INVALID_PARAMETER (null angles).
 */
GC_API int32_t gcchklimits(const float *angles, int32_t selector, int32_t *ier);

/* ---- Detector distance stage ------------------------------------------ */
/* The stage is controller axis 5. Positions and limits are in the host's stage unit; the
   controller counts in units ten times finer, so the library multiplies what it sends by 10
   and divides what it reads by 10. Every stage call returns at once with nothing sent while
   the link is closed or no motorized stage is declared (VESK$STAGE). */

/**
 * @brief Tells whether a motorized distance stage is declared (exported as
 *        gc$stage_is_motorized).
 *
 * Decided once, at the first stage call, from VESK$STAGE or VESK_STAGE (set and not blank);
 * a later change of the environment is not seen.
 * @return 1 when the stage is declared, else 0.
 */
GC_API int32_t gc_stage_is_motorized(void) GC_SYMBOL("gc$stage_is_motorized");

/**
 * @brief Reads the stage position.
 *
 * @param[out] distance  float: the position in the stage unit; 0.0 unless read.
 * @param[out] ier       0 or a status; -1 while the link is closed or no stage is declared.
 * @return 0.
 * @par Sends
 *   "P5 \r", one record read; its characters before the carriage return are the position
 *   (as %8.3f; digits without a point have three decimals).
 * @par Blocks
 *   Up to 10 s.
 * @par Errors
 *   -1, GC_READ_END (empty reply), 2064 (not a number), the reply errors, the send errors.
 */
GC_API int32_t gcgetdistance(float *distance, int32_t *ier);

/**
 * @brief Starts the stage towards a position; does not wait for it.
 *
 * @param[in]  distance  target position in the stage unit (by value).
 * @param[in]  speed     speed in the controller's unit (by value), sent unscaled and held to
 *                       0.001..3600 (NaN: 0.001).
 * @param[out] ier       0 or a status.
 * @return 0.
 * @par Sends
 *   "S5 %10.5f F5 %8.2f\r" (speed, position x 10), then "D\r" (start).
 * @par Blocks
 *   Only while the controller holds the line with XOFF.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (position too wide for its field), the send errors.
 */
GC_API int32_t gcsetdistance(float distance, float speed, int32_t *ier);

/**
 * @brief Reads the stage limits.
 *
 * @param[out] low   float: low limit in the stage unit; 0.0 unless both were read.
 * @param[out] high  float: high limit; 0.0 unless both were read.
 * @param[out] ier   0 or a status.
 * @return 0.
 * @par Sends
 *   "B5 \r"; two records read, the first the low limit, the second the high limit.
 * @par Blocks
 *   Up to 10 s per record, 20 s in all.
 * @par Errors
 *   As gcgetdistance, without -1.
 */
GC_API int32_t gcgetdistlimits(float *low, float *high, int32_t *ier);

/**
 * @brief Sets the stage limits.
 *
 * @param[in]  low   low limit in the stage unit (by value).
 * @param[in]  high  high limit in the stage unit (by value).
 * @param[out] ier   0 or a status.
 * @return 0.
 * @par Sends
 *   "B5 %8.2f%8.2f\r" (limits x 10). No reply is read.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (a limit too wide for its field), the send errors.
 */
GC_API int32_t gcsetdistlimits(float low, float high, int32_t *ier);

/**
 * @brief Tells the controller the stage position, then reads it back.
 *
 * @param[in]  distance  the position in the stage unit (by value).
 * @param[out] reported  float: the position read back (as gcgetdistance).
 * @param[out] ier       0 or a status.
 * @return 0.
 * @par Sends
 *   "U5,%9.3f\r" (position x 10; query, the reply is read and not examined), then as
 *   gcgetdistance.
 * @par Blocks
 *   Up to 15 s, then up to 10 s.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (position too wide for its field), those of gcgetdistance.
 */
GC_API int32_t gcupdate_dist(float distance, float *reported, int32_t *ier);

/* ---- Motion ------------------------------------------------------------ */

/**
 * @brief Drives the circles to a set of angles (does not wait: see gcdrscwait).
 *
 * In order: refuses while the need-update flag is set; reads the angles (as gcreada; the
 * circles are not driven from unknown places, and the read's failure is reported as it is:
 * a lost link, no answer, an unreadable reply, or the collision or fault of the status
 * words); checks the targets as gcchklimits with selector 0 (not in
 * GC_DRIVE_NO_MOTION); then sends the commands of the mode and calls motion_cb with the mask
 * of the circles commanded to move (with 0 after a refusal; not at all with the link closed
 * or a null input).
 *
 * Modes:
 *  - GC_DRIVE_MOVE (and every value other than 0, 2, 3): a circle moves when its speed is
 *    above 1e-32 and it stands more than 0.01 degree (type 4: 0.001) from its target; chi
 *    moves only on type 3. The signed distance is chosen so that 2-theta never passes 180
 *    degrees, omega never passes 180 on type 3 and takes the shorter way on types 2 and 4,
 *    phi takes the shorter way, chi the shorter way unless a chi of 180 fails the limit
 *    check. Omega moving with 2-theta goes no faster than 2-theta. Then the closing line:
 *    the flag texts around "D" (wait for the motion) and the angle request.
 *  - GC_DRIVE_OSCILLATE, types 2 and 4: one oscillation over the first circle away from its
 *    target, in sub-scans of at most 10 degrees, nreadings spread over them, inside the same
 *    flag texts. On type 3 it is a plain move.
 *  - GC_DRIVE_ROTATE_PHI: one turn of phi with the detector gate and the shutter around it;
 *    the flags are not used (the targets are still checked).
 *  - GC_DRIVE_NO_MOTION: sends the counting command if asked, then the drive line kept by
 *    the last request (none at load).
 *
 * Flag texts, in their order on the closing line: GC_FLAG_COUNTER_RESET "I -1";
 * GC_FLAG_DETECTOR_GATE "W+7 WA %5d" (lead delay); GC_FLAG_ATTENUATED_OPEN "W+3,W+4", else
 * GC_FLAG_SHUTTER_OPEN "W+3,W+1"; the scan ("D" or the oscillation); GC_FLAG_SHUTTER_CLOSE
 * "W-1"; GC_FLAG_DETECTOR_GATE "WA %5d W-7" (trail delay); GC_FLAG_REWIND: the scan circle
 * (phi when it moves, else omega) driven back by the scan distance plus half a degree at
 * speed 150 (2-theta) or 300 (type 3) or 600, then forward half a degree; last " U0,0.".
 * Delays are set with gcaddflags_set_delay. GC_FLAG_COUNT asks for the counting command
 * (type 3 only, with nreadings > 0 and cvalue > 0); its readings are collected by
 * gcdrscwait.
 *
 * @param[in]  angles     float[4], target degrees, any real values (taken modulo 360).
 * @param[in]  nreadings  by value: readings of the counting command; also the readings of
 *                        an oscillation.
 * @param[in]  cvalue     by value: the value field of the counting command, sent unchanged.
 * @param[in]  speeds     float[4], speed per circle in the controller's unit, sent unchanged.
 * @param[in]  mode       by value: a GC_DRIVE_... mode.
 * @param[in]  flags      by value: GC_FLAG_... bits.
 * @param[out] ier        0 or a status.
 * @return 0.
 * @par Sends
 *   "U0,0.0\r" (query). Move: per moving circle "S%1d %.5f A%1d %.3f\r" (speed,
 *   distance; %.4f on type 4); on type 3 for phi standing
 *   still "S3 %10.5f\r". Counting: "I%6dC 0,%10.3f\r" (" D" before the "\r" when nothing
 *   moves; a failed send ends the request). Oscillation: the line with " O%1d%8.3f%8.3f%6d"
 *   (circle, distance, sub-scan size, readings per sub-scan). Phi rotation: "S3,%10.5f\r",
 *   then "W+7 WA %5d W+3 W+1 M+3,1 W-1 WA    10 W-7 WA 10 U0,0.\r" (lead delay). The lines
 *   are sent one command per line.
 * @par Blocks
 *   Up to 15 s for the angles; before that, for an earlier drive still on its way, until its
 *   expected end and 15 s more (see "Owed replies").
 * @par Errors
 *   The errors of gcreada (GC_ERR_COLLISION only from the status words), GC_ERR_NEED_UPDATE,
 *   the codes of gcchklimits, GC_ERR_LINE_TOO_LONG (an oscillation line too long;
 *   nothing of it sent), GC_OS_INVALID_PARAMETER, the send errors (circles commanded before
 *   keep moving; motion_cb gets their mask). An earlier drive that does not end in time gives
 *   GC_ERR_TIMEOUT (nothing sent); one that ended in a fault gives that fault's value. A
 *   refusal made while an earlier drive is still owed calls no motion_cb: its circles are
 *   still moving. GC_OS_INVALID_PARAMETER for a target beyond 3600 degrees, or not finite,
 *   is given before anything else: no callback, nothing changed.
 */
GC_API int32_t gcdrsc(const float *angles, int32_t nreadings, float cvalue, const float *speeds,
                      int32_t mode, int32_t flags, int32_t *ier);

/**
 * @brief As gcdrsc, but keeps the closing line for gcqflush1.
 *
 * The speed-and-move, phi speed, phi-rotation speed and counting commands go out at once;
 * the closing line (or the whole oscillation or phi-rotation line) is kept until gcqflush1 or
 * a GC_DRIVE_NO_MOTION request sends it. GC_DRIVE_NO_MOTION sends the kept line here too.
 * Blocking and errors as gcdrsc.
 *
 * @param[in]  angles     as gcdrsc.
 * @param[in]  nreadings  as gcdrsc.
 * @param[in]  cvalue     as gcdrsc.
 * @param[in]  speeds     as gcdrsc.
 * @param[in]  mode       as gcdrsc.
 * @param[in]  flags      as gcdrsc.
 * @param[out] ier        0 or a status.
 * @return 0.
 */
GC_API int32_t gcqdrsc(const float *angles, int32_t nreadings, float cvalue, const float *speeds,
                       int32_t mode, int32_t flags, int32_t *ier);

/**
 * @brief Reads the lead and trail delays of the drive line.
 * @param[out] lead   int32_t, milliseconds (0 at load).
 * @param[out] trail  int32_t, milliseconds (0 at load).
 * @return 0.
 */
GC_API int32_t gcaddflags_get_delay(int32_t *lead, int32_t *trail);

/**
 * @brief Sets the lead and trail delays of the drive line.
 *
 * The lead delay is the wait after the detector gate opens (GC_FLAG_DETECTOR_GATE, and the
 * phi rotation); the trail delay the wait before it closes. A delay beyond five characters
 * (above 99999, below -9999) is sent as "*****".
 * @param[in] lead   int32_t, milliseconds; null leaves it unchanged.
 * @param[in] trail  int32_t, milliseconds; null leaves it unchanged.
 * @return 0.
 */
GC_API int32_t gcaddflags_set_delay(const int32_t *lead, const int32_t *trail);

/**
 * @brief Reads the add-time value (stored for the host; nothing else uses it).
 * @param[out] value  int32_t (0 at load).
 * @return 0.
 */
GC_API int32_t gcaddflags_get_addtime(int32_t *value);

/**
 * @brief Stores the add-time value; no command changes.
 * @param[in] value  int32_t; null leaves it unchanged.
 * @return 0.
 */
GC_API int32_t gcaddflags_set_addtime(const int32_t *value);

/**
 * @brief Waits for the end of a drive and for its readings.
 *
 * Reads reply records one at a time:
 *  - an angle reply (a record with a decimal point): the angles are stored and handed to
 *    angles_cb, the shutter bits to shutter_cb (2 for status bit 4, plus 1 for bit 0x8000);
 *    a collision or controller fault in the status words resets the controller (gcreset)
 *    and ends the wait with its code; otherwise motion_cb gets 0: the drive has ended
 *    (readings that did not come before the reply that closes the line are not coming);
 *  - a record holding "ST": reading receives the value after it, rounded;
 *  - any other record while readings are outstanding: a reading, counted and stored in
 *    reading (rounded halves away from zero); otherwise it is ignored.
 *
 * The call returns after one record when nwait <= 0, else once nwait readings have been
 * received. After every record interrupt_cb is asked: a nonzero answer resets the controller
 * (set_interrupt_cb 0, gcreset, angles_cb with the stored angles, set_interrupt_cb 1) and
 * gives GC_ERR_INTERRUPTED. A host waiting for a drive calls it until angles_cb (or
 * motion_cb with 0) reports the end.
 *
 * After a time-out the drive is still owed: calling gcdrscwait again goes on waiting for the
 * same drive, and any other exchange first takes its angle reply (see Owed replies); a
 * time-out does not report the end of the motion. Every other failure ends the drive for the
 * host: no readings outstanding, motion_cb with 0. Records that are not the drive's (a late
 * answer to another request, a marker's echo) are taken and do not end the wait. Once the
 * last drive of this process has ended and been reported, gcdrscwait returns at once with 0
 * and calls nothing, unless a record is already on the line (an "ST" value), which it reads;
 * before any drive was made it reads the next record as any record.
 *
 * @param[in]  nwait    by value: readings to wait for; 0 or less returns after one record.
 * @param[out] reading  int32_t: the last reading or "ST" value; unchanged by other records.
 * @param[in]  timeout  by value, seconds: limit for each record and for the whole wait
 *                      (checked when a record arrives); 0 or less, or NaN, waits without
 *                      limit.
 * @param[out] ier      0 or a status.
 * @return 0.
 * @par Sends
 *   Nothing, unless it resets the controller (see gcreset).
 * @par Blocks
 *   Until a record ends it: less than twice timeout in all; without limit for timeout <= 0.
 *   A reset adds up to about 35 s.
 * @par Errors
 *   GC_ERR_TIMEOUT, GC_ERR_EMPTY_RECORD, GC_ERR_BAD_NUMBER (a reading or "ST" value that
 *   cannot be read), GC_ERR_COLLISION, GC_ERR_UNRECOGNIZED, GC_ERR_BEYOND_LIMITS,
 *   GC_ERR_INTERRUPTED (the host's interrupt, or the controller's BEL, EOT or ACK),
 *   GC_ERR_OVERFLOW, GC_OS_GEN_FAILURE.
 */
GC_API int32_t gcdrscwait(int32_t nwait, int32_t *reading, float timeout, int32_t *ier);

/**
 * @brief Homes one circle and waits for the controller's answer.
 *
 * Refused while the need-update flag is set (as last seen while the link was open; there is
 * no link test of its own). The wait allows 12000 / speed + 15 seconds (1215 s at speed 10).
 * When interrupt_cb answers nonzero after the reply, the circle's position is lost: the
 * controller is reset, the need-update flag set and GC_ERR_HOME_LOST reported; the flag then
 * stays set until gcupdate succeeds or the host sets it with gcset_needupdate, whatever
 * gcreada reads (the angle the controller reports is not where the circle stands). The status is
 * the reply's last field (after its last blank) read as an integer; bit 128 means the
 * controller refused. The stored angles are not changed: read them with gcreada.
 *
 * @param[in]  circle  by value: GC_CIRCLE_2THETA .. GC_CIRCLE_CHI.
 * @param[in]  speed   by value: homing speed in the controller's unit.
 * @param[out] ier     0 or a status.
 * @return 0.
 * @par Sends
 *   "HM%1d,%6.1f\r", then "U0,0.0\r"; one record read.
 * @par Blocks
 *   Up to 12000 / speed + 15 s.
 * @par Errors
 *   GC_ERR_NEED_UPDATE (nothing sent), GC_ERR_BEYOND_LIMITS, GC_ERR_HOME_LOST, -1 (a reply
 *   without its last field; also with the link closed), 2064 (a last field that is not an
 *   integer), GC_OS_INVALID_PARAMETER, the reply errors, the send errors.
 */
GC_API int32_t gchome_axis(int32_t circle, float speed, int32_t *ier);

/**
 * @brief Sets the encoder of a circle.
 *
 * @param[in]  circle  by value: GC_CIRCLE_2THETA .. GC_CIRCLE_CHI.
 * @param[in]  value   by value: degrees (-99.9999 to 999.9999 fit the field).
 * @param[out] ier     0 or a status.
 * @return 0.
 * @par Sends
 *   "EZ%1d,%8.4f\r". No reply is read.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER, the send errors.
 */
GC_API int32_t gcencoder_set(int32_t circle, float value, int32_t *ier);

/**
 * @brief Sends the manual-mode speeds and puts the controller into manual mode.
 *
 * Each speed is held to 0.001..3600 (NaN: 0.001); each parameter to 1..32767: a client
 * that would rather refuse a value than have it held checks it first with gcx_check_value
 * (GCX_VALUE_MANUAL_SPEED, GCX_VALUE_MANUAL_PARAMETER). A failed send does not stop the
 * others.
 *
 * @param[in]  params  int32_t[2]: the manual-mode parameters (the second is sent only with
 *                     a motorized stage).
 * @param[in]  speeds  float[5]: speeds of circles 1 to 4 and of the stage (sent only with a
 *                     motorized stage), in the controller's unit.
 * @param[out] ier     the result of the last send.
 * @return 0.
 * @par Sends
 *   "S%1d %10.5f\r" for axes 1 to 4 (and 5), then "M%5d\r" (or "M%5d%5d\r" with the stage).
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (null input), the send errors.
 */
GC_API int32_t gcmanual_mode(const int32_t *params, const float *speeds, int32_t *ier);

/**
 * @brief Sends the drive line kept by gcqdrsc and reports its moving axes again.
 *
 * The line goes out in one piece, as one command line, exactly as kept; it stays kept, so a
 * second call sends it again. motion_cb gets the mask of the request that built it (also
 * with the link closed, and after a failed send).
 *
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   The kept line (nothing while none is kept).
 * @par Errors
 *   The send errors.
 */
GC_API int32_t gcqflush1(int32_t *ier);

/* ---- Shutter and attenuator ------------------------------------------- */
/* Output line 1 is the shutter, line 4 the attenuator; line 3 is switched on before either
   opens. The library does not wait for them to move: a shutter or attenuator that does not
   follow shows up as GC_ERR_SHUTTER_TIMEOUT or GC_ERR_ATTENUATOR_TIMEOUT in the status words
   of a later angle reply, handed to trace_cb. */

/**
 * @brief Opens or closes the shutter.
 *
 * Modes: 0 closes fully (line 3 off 10 ms after the shutter); -9999 closes the shutter and
 * leaves line 3 on; 9999 switches line 3 on alone (counts as opening); any other value
 * opens. Opening: shutter_cb with 1, the shutter counts as open from now. Closing:
 * shutter_cb and attenuator_cb with 0, both flags 0. Sets the stored delay to 0 (also with
 * the link closed). Sent while a request is still owed (an un-waited drive), the line is
 * carried out after it: the callbacks come when it has been (see Owed replies).
 *
 * @param[in]  mode  by value, as above.
 * @param[out] ier   0 or a status.
 * @return 0.
 * @par Sends
 *   "W-1,WA 10,W-3\r" (0), "W-1\r" (-9999), "W+3\r" (9999), "W+3,W+1\r" (other), as one
 *   line.
 * @par Errors
 *   The send errors (then no state change and no callback).
 */
GC_API int32_t gcshutter(int32_t mode, int32_t *ier);

/**
 * @brief As gcshutter, the controller waiting delay milliseconds first.
 *
 * The delay is stored (also with the link closed): gcshut_status counts from the end of it.
 *
 * @param[in]  mode   by value, as gcshutter.
 * @param[in]  delay  by value, milliseconds.
 * @param[out] ier    0 or a status.
 * @return 0.
 * @par Sends
 *   "WA%6d," followed by the text of gcshutter, as one line.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (a delay too wide for its field), the send errors.
 */
GC_API int32_t gcshutter_delayed(int32_t mode, int32_t delay, int32_t *ier);

/**
 * @brief Reports the shutter state and for how long it has been open.
 *
 * @param[out] state    int32_t: 1 after an opening command, 0 after a closing one; 0 while
 *                      the link is closed.
 * @param[out] seconds  float: seconds since the last opening command, less its delay, never
 *                      below 0 (it keeps counting after a close); 0.0 while the link is
 *                      closed.
 * @return 0.
 * @par Sends
 *   Nothing.
 */
GC_API int32_t gcshut_status(int32_t *state, float *seconds);

/**
 * @brief Opens the shutter with the attenuator in.
 *
 * As gcshutter with mode 1, then the attenuator line: attenuator_cb with 1 (behind a request
 * still owed, when the line has been carried out, as gcshutter), attenuator flag 1.
 *
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   "W+3,W+1\r", then "W+4\r".
 * @par Errors
 *   The send errors.
 */
GC_API int32_t gcinat(int32_t *ier);

/**
 * @brief Reports the attenuator flag.
 * @param[out] state  int32_t: 1 after gcinat, 0 after the shutter was closed; 0 while the
 *                    link is closed.
 * @return 0.
 */
GC_API int32_t gcattn_status(int32_t *state);

/**
 * @brief Delayed attenuated opening, or delayed closing.
 *
 * Calls shutter_cb and attenuator_cb with 1 (opening) or 0 (modes 0 and -9999), also with the
 * link closed (behind a request still owed, when the line has been carried out, as
 * gcshutter); keeps no state (gcshut_status and gcattn_status do not see it).
 *
 * @param[in]  mode   by value: as gcshutter, an opening switching line 4 in place of line 1.
 * @param[in]  delay  by value, milliseconds.
 * @param[out] ier    0 or a status.
 * @return 0.
 * @par Sends
 *   "WA%6d," followed by "W+3,W+4\r" (opening), or the text of gcshutter for 0, -9999 and
 *   9999, as one line.
 * @par Errors
 *   GC_OS_INVALID_PARAMETER (a delay too wide for its field), the send errors.
 */
GC_API int32_t gcatten_delayed(int32_t mode, int32_t delay, int32_t *ier);

/* ---- Detector signals -------------------------------------------------- */
/* Output line 7 is the detector signal. The timed sequences are carried out by the
   controller: the calls return once the line is sent, read no reply and change neither the
   shutter state nor the attenuator flag. A time too wide for its nine characters goes out as
   "*********" and is left for the controller to refuse. */

/**
 * @brief Switches the detector signal (output line 7) on.
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   "W+7\r".
 * @par Errors
 *   The send errors.
 */
GC_API int32_t gcenable_det(int32_t *ier);

/**
 * @brief Switches the detector signal (output line 7) off.
 * @param[out] ier  0 or a status.
 * @return 0.
 * @par Sends
 *   "W-7\r".
 * @par Errors
 *   The send errors.
 */
GC_API int32_t gcdisable_det(int32_t *ier);

/**
 * @brief Sends the detector-type line (also sent by gcopen).
 *
 * The line does not depend on the arguments.
 * @param[in] unused1  accepted, never read (null is fine).
 * @param[in] unused2  accepted, never read (null is fine).
 * @return 0.
 * @par Sends
 *   "DT1 W-7\r" (detector type 1, detector signal off).
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcdettype(const int32_t *unused1, const int32_t *unused2);

/**
 * @brief Sends the shutter exposure sequence: signal on, wait, shutter open, wait, shutter
 *        closed, wait, signal off.
 * @param[in] lead      by value, ms from detector signal on to shutter open.
 * @param[in] exposure  by value, ms the shutter stays open.
 * @param[in] trail     by value, ms from shutter closed to detector signal off.
 * @return 0.
 * @par Sends
 *   "W+7,WA%9d,W+3,W+1,WA%9d,W-1, WA%9d,W-7", 24 blanks and "\r" (81 characters).
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcenwaitsh_det(int32_t lead, int32_t exposure, int32_t trail);

/**
 * @brief Sends the detector gate sequence: signal on, wait, signal off.
 * @param[in] gate  by value, ms the detector signal stays on.
 * @return 0.
 * @par Sends
 *   "W+7, WA%9d, W-7", 59 blanks and "\r".
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcenwaitdis_det(int32_t gate);

/**
 * @brief Sends the attenuated exposure sequence: as gcenwaitsh_det with the attenuator line
 *        (4) switched on in place of the shutter line; it ends with "W-1" as well and never
 *        switches line 4 off.
 * @param[in] lead      by value, ms.
 * @param[in] exposure  by value, ms.
 * @param[in] trail     by value, ms.
 * @return 0.
 * @par Sends
 *   "W+7, WA%9d,W+3,W+4,WA%9d,W-1, WA%9d,W-7", 23 blanks and "\r".
 * @par Errors
 *   None (no `ier`).
 */
GC_API int32_t gcenwaitat_det(int32_t lead, int32_t exposure, int32_t trail);

/* ---- X-ray generator --------------------------------------------------- */

/**
 * @brief Sets the generator voltage, then the current.
 *
 * Each set-point goes out as a whole number (rounded halves away from zero); a value too
 * wide for five characters goes out as "*****" for the generator to refuse. A reply starting
 * with '?' is a refusal: its two-digit code gives the status, and a refused voltage ends the
 * call (the current is not sent). Any other reply is taken as acceptance.
 *
 * @param[in]  voltage  by value, kV.
 * @param[in]  current  by value, mA.
 * @param[out] ier      0 or a status.
 * @return 0.
 * @par Sends
 *   "RC1GV%5dRC0\r", one record read; then "RC1GC%5dRC0\r", one record read. Waiting input
 *   is discarded first.
 * @par Blocks
 *   Up to 15 s per reply, 30 s in all.
 * @par Errors
 *   GC_ERR_GEN_ILLEGAL (codes 1 to 3), GC_ERR_GEN_LOCAL_MODE (4), GC_ERR_GEN_OFF (13),
 *   GC_ERR_GEN_POWER_LIMIT (14), -1 (any other or unreadable code), GC_OS_INVALID_PARAMETER
 *   (a NaN or infinite set-point), the reply errors, the send errors.
 */
GC_API int32_t gcset_generator(float voltage, float current, int32_t *ier);

/**
 * @brief Reads the generator voltage, then the current.
 *
 * Each value is the integer from the third character of the reply up to its carriage return
 * (at most nine characters; empty reads as 0).
 *
 * @param[out] voltage  float, kV; 0.0 unless read.
 * @param[out] current  float, mA; 0.0 unless read.
 * @param[out] ier      0 or a status.
 * @return 0.
 * @par Sends
 *   "RC1GS2RC0\r", one record read; then "RC1GS3RC0\r", one record read.
 * @par Blocks
 *   Up to 15 s per reply, 30 s in all.
 * @par Errors
 *   64 (the bare read status: a reply that holds no number; a voltage reply without a number
 *   ends the call), the reply errors, the send errors.
 */
GC_API int32_t gcget_generator(float *voltage, float *current, int32_t *ier);

/* ---- Sample XYZ stage (not driven by this library) --------------------- */
/* Fixed answers: no link test, no controller traffic, no state. */

/**
 * @brief No sample XYZ stage: reports position 0, 0, 0 and -1.
 * @param[out] position  float[3], set to 0.0.
 * @param[out] ier       -1.
 * @return 0.
 */
GC_API int32_t gcgetxyz(float *position, int32_t *ier);

/**
 * @brief No sample XYZ stage: reports -1; the two arguments are ignored.
 * @param      unused1  ignored.
 * @param      unused2  ignored.
 * @param[out] ier      -1.
 * @return 0.
 */
GC_API int32_t gcsetxyz(const void *unused1, const void *unused2, int32_t *ier);

/**
 * @brief No sample XYZ stage: sets both limit arrays to 0.0.
 * @param[out] low   float[3], set to 0.0.
 * @param[out] high  float[3], set to 0.0.
 * @return 0.
 */
GC_API int32_t gcgetxyzlimits(float *low, float *high);

/**
 * @brief No sample XYZ stage: reports success; the two arguments are ignored.
 * @param      unused1  ignored.
 * @param      unused2  ignored.
 * @param[out] ier      0.
 * @return 0.
 */
GC_API int32_t gcsetxyzlimits(const void *unused1, const void *unused2, int32_t *ier);

/**
 * @brief No sample XYZ stage: reports -1; the two arguments are ignored.
 * @param      unused1  ignored.
 * @param      unused2  ignored.
 * @param[out] ier      -1.
 * @return 0.
 */
GC_API int32_t gcupdate_xyz(const void *unused1, const void *unused2, int32_t *ier);

/* ==== Extensions (gcx_) ================================================= */
/*
 * What the entry points above cannot express: the rules of the instrument that clients (the
 * gonioctl tool, the Python package, the Tango device server) would otherwise restate, and
 * settings that would otherwise pass through the process environment. They follow the
 * conventions above (status in `ier`, null outputs tolerated) except where a comment says
 * otherwise. Texts they write are NUL-terminated; a function that writes a text returns the
 * length of the whole text, so a buffer too small (it receives as much as fits) shows as a
 * return value of len or more, as with snprintf. None of them needs the link to be open.
 */

/* ---- Status values: kind and text ------------------------------------- */

#define GCX_KIND_OK 0          /**< 0: success. */
/** Refused before anything moved: a limit, the need to update, a value the library or the
 *  controller would not take, a generator refusal; -1 (not available). */
#define GCX_KIND_REFUSED 1
/** No answer in time: the controller is off, silent, or busy behind work that outlasted the
 *  wait (GC_ERR_TIMEOUT, GC_ERR_RESET_FAILED, GC_ERR_XON_TIMEOUT). */
#define GCX_KIND_NO_ANSWER 2
/** The link failed: every OS and network value (the device or connection is missing, lost,
 *  refused, held by another program, or the port setting is wrong), except
 *  GC_OS_INVALID_PARAMETER, which is refused. */
#define GCX_KIND_LINK 3
/** The user's interruption, or the controller's own reset (GC_ERR_INTERRUPTED,
 *  GC_ERR_HOME_LOST). */
#define GCX_KIND_INTERRUPTED 4
/** The controller reported a fault (a collision, an encoder, shutter or attenuator error,
 *  unrecognised characters) or sent what cannot be read. */
#define GCX_KIND_FAILURE 5

/**
 * @brief The kind of a status value: what went wrong, for a client that reacts by kind.
 * @param[in] value  any status value (by value).
 * @return One of GCX_KIND_OK .. GCX_KIND_FAILURE.
 */
GC_API int32_t gcx_status_kind(int32_t value);

/**
 * @brief The text of any status value: the library's own (as gcget_error_text, without its
 *        padding), an OS or network value, a failed number read, -1, or 0 ("success").
 *
 * @param[in]  value  any status value (by value).
 * @param[out] text   char[len]: the text, NUL-terminated. Null (or len <= 0): nothing written.
 * @param[in]  len    size of text (by value).
 * @return The length of the whole text (without its NUL).
 */
GC_API int32_t gcx_status_text(int32_t value, char *text, int32_t len);

/* ---- Port devices ------------------------------------------------------ */

#define GCX_DEVICE_SET 1         /**< The device was set with gcx_set_device. */
#define GCX_DEVICE_ENVIRONMENT 2 /**< From the environment variable GONIOCTL_COMn. */
#define GCX_DEVICE_DEFAULT 3     /**< The built-in default, /dev/ttyS(n-1). */

/**
 * @brief Sets the device of port COMn for this process: a device path, "socket://HOST:PORT"
 *        or "rfc2217://HOST:PORT" (see Ports and environment).
 *
 * Takes precedence over GONIOCTL_COMn from the next gcopen of that port on; the environment
 * is neither read nor written. A null or blank device clears the setting (the environment,
 * then the default, apply again). The text is checked as gcopen would read it.
 *
 * @param[in]  port    1 to 4 (by value); 0 stands for the port gcsetport selected.
 * @param[in]  device  NUL-terminated text, blanks around it ignored; null clears.
 * @param[out] ier     0; GC_OS_INVALID_PARAMETER (a port outside 0 to 4), GC_OS_INVALID_NAME
 *                     (neither a path nor a socket:// or rfc2217:// address),
 *                     GC_OS_NAME_TOO_LONG: the setting is left as it was.
 * @return 0.
 */
GC_API int32_t gcx_set_device(int32_t port, const char *device, int32_t *ier);

/**
 * @brief The device the next gcopen of port COMn will open, and where that choice comes from.
 *
 * @param[in]  port    1 to 4 (by value); 0 stands for the port gcsetport selected.
 * @param[out] device  char[len]: the device, NUL-terminated.
 * @param[in]  len     size of device (by value).
 * @param[out] source  int32_t: GCX_DEVICE_SET, GCX_DEVICE_ENVIRONMENT or GCX_DEVICE_DEFAULT.
 * @param[out] ier     0 or GC_OS_INVALID_PARAMETER (a port outside 0 to 4).
 * @return The length of the whole device text.
 */
GC_API int32_t gcx_get_device(int32_t port, char *device, int32_t len, int32_t *source,
                              int32_t *ier);

/**
 * @brief The port gcsetport selected.
 * @return 1 to 4 (1 at load).
 */
GC_API int32_t gcx_get_port(void);

/* ---- Settings otherwise read from the environment ---------------------- */

/**
 * @brief Sets the trace level (both readings: calls and gc_callbacks), as KORU$DBGLEVEL would.
 *
 * @param[in] level  by value: 0 or more; a negative value forgets the setting, so that the
 *                   environment is read again at the next call that needs it.
 * @return The trace level before the call (reading the environment if it was not read yet).
 */
GC_API int32_t gcx_set_trace_level(int32_t level);

/**
 * @brief Declares whether a motorized detector-distance stage is present, as VESK$STAGE would.
 *
 * @param[in] present  by value: 1 present, 0 absent; a negative value forgets the setting, so
 *                     that the environment decides at the next stage call.
 * @return The previous setting: 1, 0, or -1 when nothing had decided it yet.
 */
GC_API int32_t gcx_set_stage(int32_t present);

#define GCX_CONFIG_SYSTEM 1 /**< The system-wide instrument configuration file. */
#define GCX_CONFIG_USER 2   /**< The user's file, or the file GONIOCTL_CONFIG names. */

/**
 * @brief Where the instrument configuration file lives (the library does not read it).
 *
 * The system file is /etc/gonioctl/instrument.toml. The user's file is the value of
 * GONIOCTL_CONFIG when set and not blank, else $XDG_CONFIG_HOME/gonioctl/instrument.toml,
 * else $HOME/.config/gonioctl/instrument.toml. Clients read the system file, then the
 * user's file over it; a file given on their command line takes the user file's place.
 *
 * @param[in]  which  by value: GCX_CONFIG_SYSTEM or GCX_CONFIG_USER.
 * @param[out] path   char[len]: the path, NUL-terminated ("" when no home is known).
 * @param[in]  len    size of path (by value).
 * @param[out] ier    0 or GC_OS_INVALID_PARAMETER (another which).
 * @return The length of the whole path.
 */
GC_API int32_t gcx_config_path(int32_t which, char *path, int32_t len, int32_t *ier);

/* ---- Checks, with the link open or closed ------------------------------ */

/**
 * @brief Checks a target against the stored limits as a drive would, with the link open or
 *        closed, and lists every test it fails.
 *
 * The tests and their order are those of gcchklimits (2-theta, omega, coupled, chi on type
 * 3, phi); unlike gcchklimits it also checks while the link is closed.
 *
 * @param[in]  angles    float[4], target degrees.
 * @param[in]  selector  by value: as gcchklimits (0: the arc tests a drive runs).
 * @param[out] failures  int32_t[capacity]: the error value of each failed test, in order.
 * @param[in]  capacity  by value: room in failures (0 with a null failures).
 * @param[out] count     int32_t: the number of failed tests (may exceed capacity).
 * @param[out] ier       0 when every test passes, else the last failure (as gcchklimits
 *                       with the link open); GC_OS_INVALID_PARAMETER for null angles or an
 *                       angle beyond 3600 degrees either way, or not finite (count 0).
 * @return 0.
 */
GC_API int32_t gcx_check_target(const float *angles, int32_t selector, int32_t *failures,
                                int32_t capacity, int32_t *count, int32_t *ier);

/* Values a client checks before it calls: each names a field the library sends. */
#define GCX_VALUE_SPEED 1         /**< Drive speed of a moving circle, deg/s: above 0, %10.5f. */
#define GCX_VALUE_READINGS 2      /**< Readings of a count: a whole number 0..999999. */
#define GCX_VALUE_COUNT_TIME 3    /**< Seconds per reading of a count: 0 or more, %10.3f. */
#define GCX_VALUE_VOLTAGE 4       /**< Generator voltage, kV: a whole number 0..99999. */
#define GCX_VALUE_CURRENT 5       /**< Generator current, mA: a whole number 0..99999. */
#define GCX_VALUE_MILLISECONDS 6  /**< A time of the timed detector sequences: 0..999999999. */
#define GCX_VALUE_SHUTTER_DELAY 7 /**< gcshutter_delayed, gcatten_delayed, ms: 0..999999. */
#define GCX_VALUE_DRIVE_DELAY 8   /**< gcaddflags_set_delay, ms: 0..99999. */
#define GCX_VALUE_HOMING_SPEED 9  /**< gchome_axis: 0.05 to 9999.9 (%6.1f). */
#define GCX_VALUE_STAGE_POSITION 10 /**< Stage position or limit: its tenfold fits %8.2f. */
#define GCX_VALUE_STAGE_SPEED 11  /**< gcsetdistance speed: 0.001 to 3600. */
#define GCX_VALUE_ANGLE 12        /**< An angle to drive to or update to: -3600 to 3600. */
#define GCX_VALUE_LIMIT 13        /**< A limit bound, degrees: %8.3f (-999.999 to 9999.999). */
#define GCX_VALUE_ENCODER 14      /**< gcencoder_set value: %8.4f (-99.9999 to 999.9999). */
#define GCX_VALUE_MANUAL_SPEED 15 /**< gcmanual_mode speed: 0.001 to 3600 (%10.5f). */
#define GCX_VALUE_MANUAL_PARAMETER 16 /**< gcmanual_mode parameter: a whole number 1..32767. */

/**
 * @brief Checks one value a client is about to pass, by the rule of the field it fills.
 *
 * Catches what the library would send as another number (a row of '*', a fraction of a
 * whole-number field rounded away, a speed of 0 that leaves a circle where it is) before
 * anything is sent.
 *
 * @param[in]  what   by value: a GCX_VALUE_... kind.
 * @param[in]  value  by value (double, so that a client's value is checked unrounded).
 * @param[out] why    char[len]: empty when the value is good, else one short phrase that
 *                    follows the value's name ("must be above 0", "must be a whole number",
 *                    "must be at most 99999"), NUL-terminated.
 * @param[in]  len    size of why (by value).
 * @param[out] ier    0 when the value is good, else GC_OS_INVALID_PARAMETER (also for an
 *                    unknown kind).
 * @return 0.
 */
GC_API int32_t gcx_check_value(int32_t what, double value, char *why, int32_t len, int32_t *ier);

/**
 * @brief Checks the values of a drive request as gcdrsc would send them, from the stored
 *        angles (the last read), with the link open or closed. Nothing is sent.
 *
 * Checks each target (finite), the speed of every circle that has to move (as
 * GCX_VALUE_SPEED; a circle already at its target may have speed 0, which leaves it alone),
 * and with GC_FLAG_COUNT the readings and count time; the limits are not checked here (see
 * gcx_check_target).
 *
 * @param[in]  angles     float[4], target degrees.
 * @param[in]  nreadings  by value, as gcdrsc.
 * @param[in]  cvalue     by value, as gcdrsc.
 * @param[in]  speeds     float[4], as gcdrsc.
 * @param[in]  mode       by value, as gcdrsc.
 * @param[in]  flags      by value, as gcdrsc.
 * @param[out] argument   int32_t: which value failed: 1 to 4 the target of that circle, 11 to
 *                        14 the speed of circle 1 to 4, 20 nreadings, 21 cvalue; 0 when all
 *                        are good.
 * @param[out] why        char[len]: as gcx_check_value.
 * @param[in]  len        size of why (by value).
 * @param[out] ier        0 or GC_OS_INVALID_PARAMETER (also for a null angles or speeds).
 * @return 0.
 */
GC_API int32_t gcx_check_drive(const float *angles, int32_t nreadings, float cvalue,
                               const float *speeds, int32_t mode, int32_t flags,
                               int32_t *argument, char *why, int32_t len, int32_t *ier);

/* ---- Display ------------------------------------------------------------ */

/**
 * @brief One display rule for angles: each circle's angle in the 360-degree window its limits
 *        are read in, so that a shown angle can be written back and compared with the limits.
 *
 * A circle with limits starts its window at its low bound as the limit check reads the pair
 * (a low bound above the high one is an arc through 360 degrees; its high bound is shown a
 * turn up): an angle is within the limits exactly when low <= shown <= high. An unrestricted
 * circle (0/0) is shown from -180 to below 180.
 *
 * @param[in]  angles  float[4], degrees, any real values (2-theta, omega, phi, chi).
 * @param[out] shown   float[4], the same angles in their windows (may be the same array).
 * @return 0.
 */
GC_API int32_t gcx_display_angles(const float *angles, float *shown);

/**
 * @brief The limits of the four circles as gcx_display_angles shows angles: low is the start
 *        of the window, high lies between low and low + 360; -180 and 180 for an unrestricted
 *        circle.
 * @param[out] low   float[4].
 * @param[out] high  float[4].
 * @return 0.
 */
GC_API int32_t gcx_display_limits(float *low, float *high);

/* ---- The controller's own view ------------------------------------------ */

/**
 * @brief Reads the angles as gcreada does, and what the reply's status words say of the
 *        shutter and attenuator lines.
 *
 * The controller reports output line 3 (switched on whenever the shutter opens, off when it
 * closes fully) in bit 4 of status word 1, and the attenuator line 4 in bit 0x8000: the
 * shutter and attenuator as the controller has them, whatever this process sent.
 *
 * @param[out] angles      float[4], as gcreada.
 * @param[out] words       int32_t[2]: the two status words as read (0, 0 unless read).
 * @param[out] shutter     int32_t: 1 when the controller reports the shutter line on, else 0.
 * @param[out] attenuator  int32_t: 1 when it reports the attenuator line on, else 0.
 * @param[out] ier         as gcreada; the words are given also when they report a fault.
 * @return 0.
 * @par Sends
 *   As gcreada. With the link closed nothing is sent and everything is 0.
 */
GC_API int32_t gcx_read_status(float *angles, int32_t *words, int32_t *shutter,
                               int32_t *attenuator, int32_t *ier);

/**
 * @brief The last angle record this process read from the controller, by any call (gcopen's
 *        probe, gcreada and every angle read, the end of a drive), with its status words and age.
 *
 * Nothing is sent: a client that has just opened the link, or just read, can show the angles
 * without asking again. The record is the controller's word at that moment only: after
 * another process may have moved the circles, read them again.
 *
 * @param[out] angles   float[4]: degrees 0..360 (0 when there is none).
 * @param[out] words    int32_t[2]: the status words.
 * @param[out] seconds  double: how long ago the record came.
 * @return 1 when there is such a record since the link was opened, else 0.
 */
GC_API int32_t gcx_last_angles(float *angles, int32_t *words, double *seconds);

/**
 * @brief What the last drive request planned, as it sent it: for each circle its start, its
 *        target, its signed travel and its speed, and how long the library expects the whole
 *        drive line to take (moves, waits, counting, rewind).
 *
 * Progress estimates drawn from these follow the route the library drives (cut references,
 * chi kept from 180, omega no faster than 2-theta). All zero before the first drive request,
 * and after a request that sent nothing.
 *
 * @param[out] start    float[4]: the angles the request read, degrees 0..360.
 * @param[out] target   float[4]: the targets reduced into 0..360.
 * @param[out] travel   float[4]: signed degrees each circle was commanded to move (0 for a
 *                      circle left alone; 360 for phi in a phi rotation; the scan distance of
 *                      an oscillation).
 * @param[out] speed    float[4]: degrees per second as sent (0 for a circle left alone).
 * @param[out] mask     int32_t: the circles commanded to move (as motion_cb).
 * @param[out] seconds  float: the expected duration of the drive line, in seconds.
 * @return 0.
 */
GC_API int32_t gcx_planned_motion(float *start, float *target, float *travel, float *speed,
                                  int32_t *mask, float *seconds);

/**
 * @brief Where the circles of a planned drive stand after some seconds, by the plan: each
 *        moving circle from its start along its travel at its speed, none beyond its travel.
 *
 * The one estimate of a running move for clients that show progress (pass what
 * gcx_planned_motion gave, or a plan another process recorded). Circles move together, as
 * the drive line starts them; waits and counting are not modelled.
 *
 * @param[in]  start    float[4]: the start, degrees.
 * @param[in]  travel   float[4]: signed degrees of each circle's travel.
 * @param[in]  speed    float[4]: degrees per second (0: the circle stays at its start).
 * @param[in]  seconds  by value: seconds since the drive line went out (0 or less: the start).
 * @param[out] angles   float[4]: the estimate, reduced into 0..360.
 * @param[out] ier      0, or GC_OS_INVALID_PARAMETER for a null input.
 * @return 0.
 */
GC_API int32_t gcx_estimate_angles(const float *start, const float *travel, const float *speed,
                                   float seconds, float *angles, int32_t *ier);

/**
 * @brief The name of a circle or axis as clients show it and take it: "2theta", "omega",
 *        "phi", "chi", "stage" for 1 to 5; "" for any other number.
 *
 * @param[in]  circle  by value: GC_CIRCLE_2THETA .. GC_CIRCLE_CHI, GC_AXIS_STAGE.
 * @param[out] name    char[len]: the name, NUL-terminated.
 * @param[in]  len     size of name (by value).
 * @return The length of the whole name.
 */
GC_API int32_t gcx_circle_name(int32_t circle, char *name, int32_t len);

/**
 * @brief The name of the value gcx_check_drive refused, by its argument number: "2theta
 *        target", "omega speed", "readings", "count time"; "" for 0.
 *
 * @param[in]  argument  by value: as gcx_check_drive gives it.
 * @param[out] text      char[len]: the name, NUL-terminated.
 * @param[in]  len       size of text (by value).
 * @return The length of the whole name.
 */
GC_API int32_t gcx_argument_text(int32_t argument, char *text, int32_t len);

/** Homing speed, degrees per second, that clients use when the user gives none. */
#define GCX_HOMING_SPEED_DEFAULT 5.0

/* ---- The end of a drive ------------------------------------------------- */

/** A circle of the last drive stands farther from where the drive sent it than the controller's
 *  resolution allows (gcx_drive_result). gcget_error_text() has no table text for it. */
#define GCX_ERR_TARGET_MISSED GC_ERROR(100)

#define GCX_DRIVE_NONE 0    /**< No drive line since the last request, or its end was never seen. */
#define GCX_DRIVE_RUNNING 1 /**< The line went out; the angle reply that ends it has not come. */
#define GCX_DRIVE_REACHED 2 /**< Every circle stands where the line sent it. */
#define GCX_DRIVE_MISSED 3  /**< A circle stands off its end: see circle, end and stands. */
#define GCX_DRIVE_FAILED 4  /**< Ended by a fault, a reset or an interruption: nothing compared. */

/**
 * @brief Whether the last drive ended where its line sent the circles.
 *
 * When the angle reply that ends a drive comes (whichever call reads it), each circle in use
 * is compared with where the line sends it: its start plus the distance as written, back to
 * the start after a rewind (GC_FLAG_REWIND) or a phi rotation. A circle farther away than
 * the move threshold (0.01 degree; 0.001 on type 4) and the reply's rounding (0.0005) missed
 * its end: the controller refused or stopped the move (a limit of its own, a stalled circle)
 * without saying so in the status words. gcdrscwait's status is not changed by it; hosts
 * that must know call this after the drive has ended.
 *
 * @param[out] circle  int32_t: the first circle (1 to 4) that missed its end, else 0.
 * @param[out] end     float: where the line sent that circle, degrees 0..360 (its target for
 *                     a plain move).
 * @param[out] stands  float: where the controller reports it, degrees 0..360.
 * @param[out] ier     GCX_ERR_TARGET_MISSED when a circle missed its end, else 0.
 * @return One of GCX_DRIVE_NONE .. GCX_DRIVE_FAILED.
 * @par Sends
 *   Nothing.
 */
GC_API int32_t gcx_drive_result(int32_t *circle, float *end, float *stands, int32_t *ier);

/* ---- Reciprocal space: orientation and angles for (h k l) ---------------- */
/*
 * Pure calculations on an orientation record that the host owns: they send nothing, work with
 * the link open or closed, and read of the library's state only the goniometer type, the limits
 * (gcsetlimits) and, where a call says so, the stored angle set. Several records may be held at
 * once (one per crystal). Input they cannot calculate with (a null record or input, a value not
 * finite, a cell that closes no lattice) is refused with GC_OS_INVALID_PARAMETER and changes
 * nothing.
 *
 * Convention (Busing and Levy, Acta Cryst. 22 (1967) 457; the four-circle geometry with the
 * circles omega, chi, phi and 2-theta): the laboratory frame has z along the omega axis and the
 * beam along +y, and positive 2-theta turns the diffracted beam towards +x. A crystal vector v
 * of the phi frame (fixed to the phi circle) stands in the laboratory at Z(omega) Y(chi) Z(phi)
 * v, with Z(a) = [[cos a, sin a, 0], [-sin a, cos a, 0], [0, 0, 1]] and Y(a) = [[cos a, 0,
 * sin a], [0, 1, 0], [-sin a, 0, cos a]]. Angles (2-theta, omega, phi, chi) reach (h k l) when
 * Z(omega - 2theta/2) Y(chi) Z(phi) UB (h k l) = (2 sin(2theta/2) / lambda, 0, 0): bisecting
 * is omega = 2-theta / 2. B is the lattice's upper-triangular matrix (reciprocal angstrom, no
 * 2 pi), U a rotation, UB (h k l) the diffraction vector in the phi frame.
 *
 * An instrument built otherwise gives each circle a sense (+1 or -1) and a zero: the angle of
 * the convention is sense * (reading - zero). Every angle these functions take or give is a
 * reading, as gcreada gives it and gcdrsc takes it; angles they give lie in each circle's
 * display window (gcx_display_angles). On goniometer types 2 and 4 (no chi circle) the chi is
 * the record's fixed chi wherever angles are read, and a reflection that needs another chi is
 * refused.
 *
 * Azimuth psi: the rotation of the crystal about the diffraction vector Q, right-handed about Q,
 * measured by a reference (h k l) r. With n the omega axis (+z) and e = n x Q / |Q| (in the
 * scattering plane, perpendicular to Q), psi = atan2(r . n, r . e): 0 when the reference's part
 * perpendicular to Q lies in the scattering plane on the side of e, 90 when it points along the
 * omega axis. On negative 2-theta Q and e both turn over.
 */

/** gcx_orientation.version once gcx_orientation_init has filled the record. */
#define GCX_ORIENTATION_VERSION 1
#define GCX_ORIENTATION_LATTICE 1 /**< state bit: cell and b are set. */
#define GCX_ORIENTATION_UB 2      /**< state bit: ub is set. */

/**
 * One crystal's orientation, owned by the host (328 bytes, no padding; a Fortran host declares
 * it bind(C), a Python host as a ctypes Structure). Made with gcx_orientation_init; hosts read
 * its fields and change them through the functions below, which check what they store (a copy
 * of the whole record is a record too).
 */
typedef struct gcx_orientation {
    int32_t version;    /**< GCX_ORIENTATION_VERSION; anything else: not a record. */
    int32_t state;      /**< GCX_ORIENTATION_LATTICE, GCX_ORIENTATION_UB bits. */
    double cell[6];     /**< a, b, c (angstrom), alpha, beta, gamma (degrees). */
    double b[9];        /**< B, row-major, 1/angstrom (upper triangle). */
    double ub[9];       /**< UB, row-major, 1/angstrom: (h k l) to the phi frame. */
    double wavelength;  /**< Angstrom; 0 until set. */
    int32_t sense[4];   /**< +1 or -1 per circle (2-theta, omega, phi, chi); +1 at init. */
    double zero[4];     /**< The reading at the convention's 0, per circle; 0 at init. */
    double fixed_chi;   /**< Chi reading of types 2 and 4 (no chi circle); 0 at init. */
    double reserved[8]; /**< 0; room for later fields. */
} gcx_orientation;

/** One measured reflection (48 bytes). */
typedef struct gcx_reflection {
    double hkl[3];     /**< Its indices. */
    double wavelength; /**< Angstrom, the wavelength it was measured at. */
    float angles[4];   /**< The readings where it was found: 2-theta, omega, phi, chi. */
} gcx_reflection;

#define GCX_MODE_BISECTING 0 /**< omega = 2-theta / 2 (or a half turn from it). */
#define GCX_MODE_OMEGA 1     /**< omega held at value (a reading). */
#define GCX_MODE_PHI 2       /**< phi held at value (a reading). */
#define GCX_MODE_CHI 3       /**< chi held at value (a reading). */
#define GCX_MODE_PSI 4       /**< azimuth psi about ref held at value (degrees). */

/** How the free angle of a reflection is fixed (40 bytes). */
typedef struct gcx_mode {
    int32_t mode;     /**< GCX_MODE_BISECTING .. GCX_MODE_PSI. */
    int32_t reserved; /**< 0. */
    double value;     /**< The held reading, or psi; not read when bisecting. */
    double ref[3];    /**< GCX_MODE_PSI: the reference (h k l); else not read. */
} gcx_mode;

#define GCX_MAX_CANDIDATES 8 /**< Most angle sets that reach one (h k l) in one mode. */
#define GCX_MAX_REFUSALS 6   /**< The five limit tests and a chi the goniometer lacks. */

/** One angle set that reaches a reflection, with the library's verdict on it (64 bytes). */
typedef struct gcx_candidate {
    float angles[4];  /**< Readings, each in its circle's display window. */
    float travel[4];  /**< Signed degrees each circle would move from where it stands, along
                           the routes the drive takes (0 for a circle that stays). */
    int32_t allowed;  /**< 1 when nothing refuses it, else 0. */
    int32_t nrefused; /**< Number of refusals, 0 to GCX_MAX_REFUSALS. */
    int32_t refused[GCX_MAX_REFUSALS]; /**< Status values of the refusals, in the order of
                                            gcx_check_target, then GCX_ERR_NO_CHI. */
} gcx_candidate;

/* Status values of the reciprocal-space calculations (texts through gcx_status_text, kind
   GCX_KIND_REFUSED; gcget_error_text gives them no text of its own). */
/** "Reflection out of reach at this wavelength (lambda / 2d above 1)" */
#define GCX_ERR_UNREACHABLE GC_ERROR(101)
/** "No angles reach the reflection in this mode" */
#define GCX_ERR_NO_SOLUTION GC_ERROR(102)
/** "Reflection needs a chi the goniometer cannot set" (types 2 and 4) */
#define GCX_ERR_NO_CHI GC_ERROR(103)
/** "Every angle set of the reflection is refused" */
#define GCX_ERR_ALL_REFUSED GC_ERROR(104)
/** "Orientation incomplete: lattice, wavelength or UB matrix not set" */
#define GCX_ERR_NOT_ORIENTED GC_ERROR(105)
/** "Reflections define no orientation: parallel, or all in one plane" */
#define GCX_ERR_BAD_REFLECTIONS GC_ERROR(106)
/** "Orientation reflections disagree with the lattice: check circle senses and indices" */
#define GCX_ERR_MISMATCH GC_ERROR(107)

/**
 * @brief Makes an empty orientation record: no lattice, no UB, no wavelength, every circle of
 *        sense +1 and zero 0, fixed chi 0.
 * @param[out] orientation  the record (all of it is written).
 * @param[out] ier          0, or GC_OS_INVALID_PARAMETER for a null record.
 * @return 0.
 */
GC_API int32_t gcx_orientation_init(gcx_orientation *orientation, int32_t *ier);

/**
 * @brief Sets the lattice and its B matrix; the UB is cleared (compute it again from the
 *        reflections).
 * @param[in,out] orientation  the record.
 * @param[in]     cell         double[6]: a, b, c in angstrom (above 0), alpha, beta, gamma in
 *                             degrees (between 0 and 180, closing a cell).
 * @param[out]    ier          0, or GC_OS_INVALID_PARAMETER (a null or unmade record, a null
 *                             or impossible cell: the record is left as it was).
 * @return 0.
 */
GC_API int32_t gcx_orientation_set_lattice(gcx_orientation *orientation, const double *cell,
                                           int32_t *ier);

/**
 * @brief Sets the wavelength the angles are calculated for (the UB is kept).
 * @param[in,out] orientation  the record.
 * @param[in]     wavelength   angstrom, above 0 (by value).
 * @param[out]    ier          0 or GC_OS_INVALID_PARAMETER (record left as it was).
 * @return 0.
 */
GC_API int32_t gcx_orientation_set_wavelength(gcx_orientation *orientation, double wavelength,
                                              int32_t *ier);

/**
 * @brief Sets how the instrument's circles differ from the convention; the UB is cleared, as
 *        it was found with the old ones.
 *
 * Clients take these from the table [orientation] of the instrument configuration file.
 * @param[in,out] orientation  the record.
 * @param[in]     sense        int32_t[4]: +1 or -1 per circle (2-theta, omega, phi, chi); null:
 *                             all +1.
 * @param[in]     zero         double[4]: the reading at which each circle's convention angle is
 *                             0; null: all 0.
 * @param[in]     fixed_chi    the chi reading of a goniometer without a chi circle (by value).
 * @param[out]    ier          0 or GC_OS_INVALID_PARAMETER (a sense other than +1 or -1, a
 *                             value not finite: record left as it was).
 * @return 0.
 */
GC_API int32_t gcx_orientation_set_conventions(gcx_orientation *orientation, const int32_t *sense,
                                               const double *zero, double fixed_chi,
                                               int32_t *ier);

/**
 * @brief Sets the UB matrix directly (one kept from an earlier refinement).
 * @param[in,out] orientation  the record.
 * @param[in]     ub           double[9], row-major, 1/angstrom.
 * @param[out]    ier          0 or GC_OS_INVALID_PARAMETER (null, not finite or singular).
 * @return 0.
 */
GC_API int32_t gcx_orientation_set_ub(gcx_orientation *orientation, const double *ub,
                                      int32_t *ier);

/**
 * @brief The spacing of the planes (h k l) from the lattice, and their Bragg angle.
 * @param[in]  orientation  the record (its lattice and wavelength).
 * @param[in]  hkl          double[3].
 * @param[out] d            double: d in angstrom.
 * @param[out] two_theta    double: 2-theta in degrees at the record's wavelength; NaN without
 *                          a wavelength or out of reach.
 * @param[out] ier          0; GCX_ERR_NOT_ORIENTED (no lattice); GCX_ERR_UNREACHABLE
 *                          (lambda / 2d above 1: d is given); GC_OS_INVALID_PARAMETER (null
 *                          input, (0 0 0) or not finite).
 * @return 0.
 */
GC_API int32_t gcx_d_spacing(const gcx_orientation *orientation, const double *hkl, double *d,
                             double *two_theta, int32_t *ier);

/**
 * @brief The orientation from two reflections: UB = U B, U turning the lattice's directions of
 *        the pair onto the measured ones (the first exactly, the second in the plane of both).
 *
 * Only the reflections' directions count: their lengths (wavelength, lattice) do not bend the
 * orientation; gcx_orientation_check tells how well the pair agrees with the lattice.
 * @param[in,out] orientation  the record (its lattice and conventions); its UB is set.
 * @param[in]     first        the reflection kept exactly.
 * @param[in]     second       the reflection that fixes the rotation about the first.
 * @param[out]    ier          0; GCX_ERR_NOT_ORIENTED (no lattice); GCX_ERR_BAD_REFLECTIONS
 *                             (the two parallel in (h k l) or as measured); GC_OS_INVALID_PARAMETER
 *                             (null, not finite, wavelength not above 0, (0 0 0), 2-theta 0).
 *                             On failure the UB is left as it was.
 * @return 0.
 */
GC_API int32_t gcx_orientation_from_two(gcx_orientation *orientation,
                                        const gcx_reflection *first,
                                        const gcx_reflection *second, int32_t *ier);

/**
 * @brief The orientation's self-check: the angle between two reflections as measured and as
 *        the lattice gives it.
 *
 * A difference of more than 0.3 degree points to a circle of the wrong sense or zero, or a
 * wrong index.
 * @param[in]  orientation  the record (its lattice and conventions).
 * @param[in]  first        a reflection.
 * @param[in]  second       another.
 * @param[out] measured     double: degrees between their measured directions.
 * @param[out] lattice      double: degrees between them in the lattice.
 * @param[out] ier          0; GCX_ERR_MISMATCH (the two differ by more than 0.3 degree; both
 *                          are given); otherwise as gcx_orientation_from_two.
 * @return 0.
 */
GC_API int32_t gcx_orientation_check(const gcx_orientation *orientation,
                                     const gcx_reflection *first, const gcx_reflection *second,
                                     double *measured, double *lattice, int32_t *ier);

/**
 * @brief The least-squares UB from three or more reflections, not all in one plane.
 *
 * A general matrix (it also fits the cell): it minimises the sum over the reflections of
 * |UB h - u|^2 / |u|^2, u the measured diffraction vector (its angles at its own wavelength),
 * so each reflection weighs by its relative misfit whatever its resolution. The lattice is not
 * needed, and the record's cell is not changed.
 * @param[in,out] orientation  the record (its conventions); its UB is set.
 * @param[in]     reflections  gcx_reflection[count].
 * @param[in]     count        by value: 3 or more.
 * @param[out]    residual     double: sqrt(mean of |UB h - u|^2 / |u|^2), the root mean square
 *                             relative misfit (0.001 is about 0.06 degree of direction).
 * @param[out]    cell         double[6]: the cell this UB implies.
 * @param[out]    ier          0; GCX_ERR_BAD_REFLECTIONS (all in one plane); GC_OS_INVALID_PARAMETER
 *                             (fewer than 3, or a reflection as gcx_orientation_from_two refuses).
 *                             On failure the UB is left as it was.
 * @return 0.
 */
GC_API int32_t gcx_orientation_refine(gcx_orientation *orientation,
                                      const gcx_reflection *reflections, int32_t count,
                                      double *residual, double *cell, int32_t *ier);

/**
 * @brief Every angle set that reaches (h k l) in a mode, each with its verdict, and the one a
 *        drive should take.
 *
 * Candidates, for 2-theta above 0 and then below: bisecting, omega at 2-theta/2 and a half
 * turn from it, each with phi and chi on both sides (eight); omega, phi or chi held, two for
 * each 2-theta (four); psi held, the one orientation in its two angle sets (four). Where a
 * circle is left free (a reflection along the phi axis, chi held at 0 or 180 with a reflection
 * in the equator) it stays where it stands, or omega bisects. Angle sets that coincide are
 * listed once. The verdict is the limit check a drive runs (gcx_check_target, selector 0), and
 * on types 2 and 4 GCX_ERR_NO_CHI for a chi other than the fixed one. Chosen: among the
 * allowed, the least largest travel of any circle along the drive's routes from where the
 * circles stand; then 2-theta above 0; then the least total travel; then the first.
 * @param[in]  orientation  the record (UB, wavelength, conventions).
 * @param[in]  hkl          double[3].
 * @param[in]  mode         the mode; null: bisecting.
 * @param[in]  from         float[4]: the readings where the circles stand; null: the stored
 *                          angle set (gcgetangles).
 * @param[out] candidates   gcx_candidate[capacity].
 * @param[in]  capacity     by value: room in candidates (GCX_MAX_CANDIDATES is always enough).
 * @param[out] count        int32_t: the number of candidates (0 when none reach).
 * @param[out] chosen       int32_t: the chosen candidate's index, or -1 when none is allowed.
 * @param[out] ier          0; GCX_ERR_UNREACHABLE (no candidates); GCX_ERR_NO_SOLUTION (no
 *                          candidates: the mode's held value leaves none); GCX_ERR_NO_CHI (every
 *                          candidate needs another chi); GCX_ERR_ALL_REFUSED (every candidate
 *                          refused, chosen -1); GCX_ERR_NOT_ORIENTED (no UB or wavelength);
 *                          GC_OS_INVALID_PARAMETER (null record or hkl, (0 0 0), an unknown
 *                          mode, a value not finite, a psi reference parallel to (h k l)).
 * @return 0.
 */
GC_API int32_t gcx_angles_for_hkl(const gcx_orientation *orientation, const double *hkl,
                                  const gcx_mode *mode, const float *from,
                                  gcx_candidate *candidates, int32_t capacity, int32_t *count,
                                  int32_t *chosen, int32_t *ier);

/**
 * @brief The text of one refusal of a candidate: the status text, and for GCX_ERR_NO_CHI the
 *        chi it needs ("...: needs chi 12.2155").
 * @param[in]  candidate  a candidate of gcx_angles_for_hkl.
 * @param[in]  index      by value: 0 to nrefused - 1.
 * @param[out] text       char[len], NUL-terminated ("" for a null candidate or another index).
 * @param[in]  len        size of text (by value).
 * @return The length of the whole text.
 */
GC_API int32_t gcx_candidate_refusal(const gcx_candidate *candidate, int32_t index, char *text,
                                     int32_t len);

/**
 * @brief The (h k l) that a set of angles brings into the diffraction condition, and the
 *        azimuth psi of a reference about it.
 * @param[in]  orientation  the record (UB, wavelength, conventions).
 * @param[in]  angles       float[4]: readings (on types 2 and 4 the chi is the fixed one).
 * @param[in]  ref          double[3]: the psi reference (h k l); null: no psi.
 * @param[out] hkl          double[3]: fractional indices ((0 0 0) at 2-theta 0).
 * @param[out] psi          double: degrees in -180..180; NaN without a reference, at 2-theta 0
 *                          or with the reference along the diffraction vector.
 * @param[out] ier          0; GCX_ERR_NOT_ORIENTED; GC_OS_INVALID_PARAMETER (null record or
 *                          angles, a value not finite).
 * @return 0.
 */
GC_API int32_t gcx_hkl_for_angles(const gcx_orientation *orientation, const float *angles,
                                  const double *ref, double *hkl, double *psi, int32_t *ier);

/**
 * @brief Checks a straight line in (h k l) whole, as a scan would drive it: from where the
 *        circles stand to the chosen angles of the first point, from there to the next, and so
 *        on, each point where the drive really brings the circles (gcx_reached_target).
 * @param[in]  orientation  the record.
 * @param[in]  start        double[3]: the first point.
 * @param[in]  end          double[3]: the last point.
 * @param[in]  intervals    by value: 0 to 100000; the line has intervals + 1 points.
 * @param[in]  mode         the mode of every point; null: bisecting.
 * @param[in]  from         float[4]: where the circles stand; null: the stored angle set.
 * @param[out] path         float[4 * capacity]: the chosen angles of each point, in order, as
 *                          far as the check came and capacity allows.
 * @param[in]  capacity     by value: room in path, in points.
 * @param[out] first_bad    int32_t: -1 when every point is allowed, else the index (from 0) of
 *                          the first point that is not (0 when the input itself is refused).
 * @param[out] ier          0, or the status of the first point that failed (as
 *                          gcx_angles_for_hkl); GC_OS_INVALID_PARAMETER also for intervals out
 *                          of range.
 * @return 0.
 */
GC_API int32_t gcx_check_hkl_line(const gcx_orientation *orientation, const double *start,
                                  const double *end, int32_t intervals, const gcx_mode *mode,
                                  const float *from, float *path, int32_t capacity,
                                  int32_t *first_bad, int32_t *ier);

/**
 * @brief Where a drive from one set of angles to a target really brings the circles, and the
 *        (h k l) error that leaves.
 *
 * Each circle goes the route the drive takes by the distance it writes: rounded to 3 decimals
 * on types 2 and 3 and to 4 on type 4, and not at all when that is 0.01 degree or less (type
 * 4: 0.001); chi does not move on types 2 and 4.
 * @param[in]  orientation  the record.
 * @param[in]  hkl          double[3]: the (h k l) the target was found for.
 * @param[in]  target       float[4]: the target readings.
 * @param[in]  from         float[4]: where the circles stand; null: the stored angle set.
 * @param[out] reached      float[4]: the readings reached, in each circle's display window.
 * @param[out] reached_hkl  double[3]: the (h k l) at those readings.
 * @param[out] error        double: |reached_hkl - hkl|.
 * @param[out] ier          0; GCX_ERR_NOT_ORIENTED; GC_OS_INVALID_PARAMETER (null record, hkl
 *                          or target, a value not finite).
 * @return 0.
 */
GC_API int32_t gcx_reached_target(const gcx_orientation *orientation, const double *hkl,
                                  const float *target, const float *from, float *reached,
                                  double *reached_hkl, double *error, int32_t *ier);

#ifdef __cplusplus
}
#endif

#endif /* GONIOCTL_H */

// Extended (x87 80-bit) arithmetic support and the mapping of floating-point
// faults to the error classes. Invalid operation, division by zero and overflow
// raise EInvalidOp, EZeroDivide and EOverflow; underflow and inexact are silent.
#pragma once

#include <cfenv>

namespace exprparser {

using Extended = long double;

static_assert(sizeof(Extended) >= 10 && __LDBL_MANT_DIG__ == 64,
              "long double must be the x87 80-bit extended format");

// The flags of a fault: an invalid operation, a division by zero, an overflow.
// Inexact and underflow are silent: no run faults on them.
inline constexpr int FaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
inline constexpr int SilentFlags = FE_INEXACT | FE_UNDERFLOW;

// The two status registers as one read found them: the x87 unit's status word
// and SSE's control and status register. A run that knows them from its start
// needs no read around a body's call: a later read compared with them
// (SameFlags) shows what the body changed, and PutBackFlags undoes it.
// Reads them directly, which is much cheaper than fetestexcept (on some
// processors still several nanoseconds each); the memory clobber keeps every
// earlier store before the read.
struct TFpStatus {
#if defined(__x86_64__)
    unsigned short X87 = 0;
    unsigned int Sse = 0;
#else
    int Flags = 0;
#endif

    static TFpStatus Read() noexcept {
        TFpStatus status;
#if defined(__x86_64__)
        __asm__ volatile("fnstsw %0" : "=am"(status.X87) : : "memory");
        __asm__ volatile("stmxcsr %0" : "=m"(status.Sse) : : "memory");
#else
        status.Flags = std::fetestexcept(FE_ALL_EXCEPT);
#endif
        return status;
    }

    // The fault flags (FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW) set in either unit.
    int Faults() const noexcept {
#if defined(__x86_64__)
        return static_cast<int>((X87 | Sse) & FaultFlags);
#else
        return Flags & FaultFlags;
#endif
    }

    // The same with the fault flags cleared, as ClearFaultFlags leaves them.
    TFpStatus WithoutFaults() const noexcept {
        TFpStatus status = *this;
#if defined(__x86_64__)
        status.X87 &= static_cast<unsigned short>(~FaultFlags);
        status.Sse &= ~static_cast<unsigned>(FaultFlags);
#else
        status.Flags &= ~FaultFlags;
#endif
        return status;
    }
};

// The fault flags set in the x87 unit or in SSE.
inline int PendingFaultFlags() {
    return TFpStatus::Read().Faults();
}

// The fault flags set in SSE alone, cleared there; the x87 unit is left as it
// is. For a run in double numbers, whose operators compute in SSE, this tells
// its faults at half the cost of reading both units.
inline int TakeSseFaultFlags() {
#if defined(__x86_64__)
    constexpr auto faults = static_cast<unsigned>(FaultFlags);
    unsigned int sseStatus = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(sseStatus) : : "memory");
    const unsigned raised = sseStatus & faults;
    if (raised != 0) {
        sseStatus &= ~faults;
        __asm__ volatile("ldmxcsr %0" : : "m"(sseStatus) : "memory");
    }
    return static_cast<int>(raised);
#else
    const int raised = std::fetestexcept(FaultFlags);
    std::feclearexcept(raised);
    return raised;
#endif
}

// True when a fault flag is set.
inline bool FaultsPending() {
    return PendingFaultFlags() != 0;
}

// Clears the fault flags of both units, straight in their registers; the
// inexact and underflow flags stay raised (those of the x87 unit in SSE's, see
// PutBackFlags). Given the status just read, it reads none again.
void ClearFaultFlags(const TFpStatus &now);
inline void ClearFaultFlags() {
    ClearFaultFlags(TFpStatus::Read());
}

// The traps a host hands to a call of the library. The runs need every trap
// masked, as they find faults from the flags; a host may have unmasked some
// (feenableexcept). The guard then keeps the host's whole environment aside for
// the call, every trap masked and the flags clear, and puts it back as it was
// when the call returns. It reads the x87 control word, which is cheap (the
// status registers cost ten times as much), and which feenableexcept sets as it
// sets SSE's: a host that unmasks SSE's traps alone is not looked for.
class THostTraps {
public:
    THostTraps() noexcept {
#if defined(__x86_64__)
        unsigned short x87Control = 0;
        __asm__ volatile("fnstcw %0" : "=m"(x87Control) : : "memory");
        if ((x87Control & FE_ALL_EXCEPT) != FE_ALL_EXCEPT) [[unlikely]]
            Keep();
#else
        Keep();
#endif
    }
    THostTraps(const THostTraps &) = delete;
    THostTraps &operator=(const THostTraps &) = delete;
    ~THostTraps() {
        if (Kept) [[unlikely]]
            std::fesetenv(&Host);
    }

private:
    void Keep() noexcept;

    bool Kept = false;
    std::fenv_t Host;
};

// Sets the given fault flags, without a trap (the traps are masked).
void RaiseFaultFlags(int flags) noexcept;

// The fault flags a host raised before a run that reads the flags: cleared for
// the run, so that they are not taken for its own, and raised again when it
// ends. (The runs that read no flags leave them alone.) The library's own fault
// flags may stay raised after a run that faulted. Later: kept only once Keep is
// called, by the part of a run that reads the flags; those the run raised
// before are kept with the host's then.
class THostFaultFlags {
public:
    enum class TWhen { Now, Later };
    explicit THostFaultFlags(TWhen when = TWhen::Now) noexcept {
        if (when == TWhen::Now)
            Keep();
    }
    void Keep() noexcept {
        const TFpStatus now = TFpStatus::Read();
        Kept = now.Faults();
        if (Kept != 0) [[unlikely]]
            ClearFaultFlags(now);
        LeftStatus = now.WithoutFaults();
    }
    THostFaultFlags(const THostFaultFlags &) = delete;
    THostFaultFlags &operator=(const THostFaultFlags &) = delete;
    // Whether Keep found fault flags raised.
    bool Found() const noexcept { return Kept != 0; }
    // The status as Keep left it, with no fault flag set.
    const TFpStatus &Left() const noexcept { return LeftStatus; }
    ~THostFaultFlags() {
        if (Kept != 0) [[unlikely]]
            RaiseFaultFlags(Kept);
    }

private:
    int Kept = 0;
    TFpStatus LeftStatus;
};

// Whether now shows the flags of before: no fault flag set or cleared since, and
// SSE's control bits as they were (inexact and underflow do not count).
inline bool SameFlags(const TFpStatus &before, const TFpStatus &now) noexcept {
#if defined(__x86_64__)
    return ((now.X87 ^ before.X87) & FaultFlags) == 0 &&
           ((now.Sse ^ before.Sse) & ~static_cast<unsigned>(SilentFlags)) == 0;
#else
    return ((now.Flags ^ before.Flags) & FaultFlags) == 0;
#endif
}

// Puts the flags back as before had them, from now: the fault flags raised
// since are cleared (the x87 unit's flags then come back in SSE's register, as
// ClearFaultFlags moves them), and SSE's control bits come back, as the runs
// need every trap masked. Writes nothing when SameFlags.
void PutBackFlags(const TFpStatus &before, const TFpStatus &now) noexcept;

// The x87 unit's control word: cheap to read, and feenableexcept and fesetround
// set it as they set SSE's.
inline unsigned short X87Control() noexcept {
    unsigned short control = 0;
#if defined(__x86_64__)
    __asm__ volatile("fnstcw %0" : "=m"(control) : : "memory");
#endif
    return control;
}
inline void SetX87Control(unsigned short control) noexcept {
#if defined(__x86_64__)
    __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
#else
    (void)control;
#endif
}

// The flags of the code around a call of host code (a function body), put back
// as they were when the guard ends, whatever the call raised or cleared: the
// host's faults are none of the run's, and the run's pending ones stay. Reads the
// status registers at both ends, and writes them only when the call changed a
// fault flag or a control bit. The x87 unit's control word comes back as well.
class TCallerFaultFlags {
public:
    TCallerFaultFlags() noexcept : Before(TFpStatus::Read()), Control(X87Control()) {}
    TCallerFaultFlags(const TCallerFaultFlags &) = delete;
    TCallerFaultFlags &operator=(const TCallerFaultFlags &) = delete;
    ~TCallerFaultFlags() {
        if (X87Control() != Control) [[unlikely]]
            SetX87Control(Control);
        PutBackFlags(Before, TFpStatus::Read());
    }

    // The fault flags that were set when the guard began.
    int Pending() const noexcept { return Before.Faults(); }

private:
    TFpStatus Before;
    unsigned short Control;
};

// Clears the sticky flags, when a fault flag is set, so that no earlier fault
// leaks into a computation.
inline void ClearFaults() {
    if (FaultsPending())
        ClearFaultFlags();
}

// x / ±0 in extended precision without the x87 division, bit for bit as it
// answers (a NaN x gives itself, an infinity the signed infinity, 0 the invalid
// operation's NaN, any other x the signed infinity), its fault flag raised in
// SSE's register instead: a run that faulted puts the flags back, and the x87
// unit's cost ten times as much to clear.
Extended QuotientByZeroExt(Extended x, Extended zero);

// x / y in extended precision, a zero divisor answered as above.
inline Extended QuotientExt(Extended x, Extended y) {
    if (y == 0) [[unlikely]]
        return QuotientByZeroExt(x, y);
    return x / y;
}

// The square root and the natural, base-2 and base-10 logarithms in extended
// precision, as the C library computes them. An argument outside the domain
// gives what the library gives (a NaN with the invalid flag; for a logarithm of
// 0, minus infinity with the division-by-zero flag) without the library's
// error-number path, which costs a hundred times the computation.
Extended SqrtExt(Extended x);
Extended LnExt(Extended x);
Extended Log2Ext(Extended x);
Extended Log10Ext(Extended x);

// The same in double, from the C library's double functions.
double SqrtDouble(double x);
double LnDouble(double x);
double Log2Double(double x);
double Log10Double(double x);

// The first fault flag that is set: FE_INVALID, then FE_DIVBYZERO, then
// FE_OVERFLOW; 0 when none is.
int PendingFault();

// Clears the flags and raises the error of a fault flag: EInvalidOp, EZeroDivide
// or EOverflow.
[[noreturn]] void RaiseFault(int flag);

// Raises the error for the first fault flag that is set and clears the flags;
// does nothing when none is set.
void CheckFaults();

// Rounds an extended result to double once into out, and gives the fault of the
// computation that produced it (its first flag, or FE_OVERFLOW for a finite
// value beyond the double range), 0 when there is none; out is not written
// then. Underflow is silent. The flags are left as they are.
int StoreChecked(Extended value, double &out);

// The same for a result computed in double, which needs no rounding.
inline int StoreChecked(double value, double &out) {
    if (FaultsPending())
        return PendingFault();
    out = value;
    return 0;
}

// The same, raising the fault instead.
double StoreDouble(Extended value);

} // namespace exprparser

// Extended (x87 80-bit) arithmetic support and the mapping of floating-point
// faults to the error classes. Invalid operation, division by zero and overflow
// raise EInvalidOp, EZeroDivide and EOverflow; underflow and inexact are silent.
#pragma once

#include <cfenv>

namespace exprparser {

using Extended = long double;

static_assert(sizeof(Extended) >= 10 && __LDBL_MANT_DIG__ == 64,
              "long double must be the x87 80-bit extended format");

// The fault flags (FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW) set in the x87 unit or
// in SSE. Reads the two status registers directly, which is much cheaper than
// fetestexcept; the memory clobber keeps every earlier store before the read.
inline int PendingFaultFlags() {
#if defined(__x86_64__)
    unsigned short x87Status = 0;
    unsigned int sseStatus = 0;
    __asm__ volatile("fnstsw %0" : "=am"(x87Status) : : "memory");
    __asm__ volatile("stmxcsr %0" : "=m"(sseStatus) : : "memory");
    return static_cast<int>((x87Status | sseStatus) & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
#else
    return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
#endif
}

// The fault flags set in SSE alone, cleared there; the x87 unit is left as it
// is. For a run in double numbers, whose operators compute in SSE, this tells
// its faults at half the cost of reading both units.
inline int TakeSseFaultFlags() {
#if defined(__x86_64__)
    constexpr unsigned faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    unsigned int sseStatus = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(sseStatus) : : "memory");
    const unsigned raised = sseStatus & faults;
    if (raised != 0) {
        sseStatus &= ~faults;
        __asm__ volatile("ldmxcsr %0" : : "m"(sseStatus) : "memory");
    }
    return static_cast<int>(raised);
#else
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    std::feclearexcept(raised);
    return raised;
#endif
}

// True when a fault flag is set.
inline bool FaultsPending() {
    return PendingFaultFlags() != 0;
}

// Clears the fault flags of both units, straight in their registers; the
// inexact and underflow flags stay raised (those of the x87 unit in SSE's).
void ClearFaultFlags();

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
        Kept = PendingFaultFlags();
        if (Kept != 0) [[unlikely]]
            ClearFaultFlags();
    }
    THostFaultFlags(const THostFaultFlags &) = delete;
    THostFaultFlags &operator=(const THostFaultFlags &) = delete;
    // Whether Keep found fault flags raised.
    bool Found() const noexcept { return Kept != 0; }
    ~THostFaultFlags() {
        if (Kept != 0) [[unlikely]]
            RaiseFaultFlags(Kept);
    }

private:
    int Kept = 0;
};

// The flags of the code around a call of host code (a function body), put back
// as they were when the guard ends, whatever the call raised or cleared: the
// host's faults are none of the run's, and the run's pending ones stay. Reads the
// status registers at both ends, and writes them only when the call changed a
// fault flag or a control bit (the x87 unit's flags then come back in SSE's
// register, as ClearFaultFlags moves them). SSE's control bits come back too, as
// the runs need every trap masked.
class TCallerFaultFlags {
public:
    TCallerFaultFlags() noexcept {
#if defined(__x86_64__)
        __asm__ volatile("fnstsw %0" : "=am"(X87Status) : : "memory");
        __asm__ volatile("stmxcsr %0" : "=m"(SseStatus) : : "memory");
#else
        std::fegetexceptflag(&Saved, FE_ALL_EXCEPT);
        SavedFaults = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
#endif
    }
    TCallerFaultFlags(const TCallerFaultFlags &) = delete;
    TCallerFaultFlags &operator=(const TCallerFaultFlags &) = delete;
    ~TCallerFaultFlags() {
#if defined(__x86_64__)
        // Most bodies raise no fault and change no control bit: a second read
        // spares them fnclex, which costs as much as the reads.
        constexpr unsigned faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
        constexpr unsigned silent = FE_INEXACT | FE_UNDERFLOW;
        unsigned short x87Now = 0;
        unsigned int sseNow = 0;
        __asm__ volatile("fnstsw %0" : "=am"(x87Now) : : "memory");
        __asm__ volatile("stmxcsr %0" : "=m"(sseNow) : : "memory");
        const bool x87Changed = ((x87Now ^ X87Status) & faults) != 0;
        if (!x87Changed && ((sseNow ^ SseStatus) & ~silent) == 0) [[likely]]
            return;
        unsigned int sse = SseStatus | (sseNow & silent);
        if (x87Changed) {
            __asm__ volatile("fnclex" : : : "memory");
            sse |= (X87Status | x87Now) & FE_ALL_EXCEPT & ~faults;
            sse |= X87Status & faults;
        }
        __asm__ volatile("ldmxcsr %0" : : "m"(sse) : "memory");
#else
        std::fesetexceptflag(&Saved, FE_ALL_EXCEPT);
#endif
    }

    // The fault flags that were set when the guard began.
    int Pending() const noexcept {
#if defined(__x86_64__)
        return static_cast<int>((X87Status | SseStatus) &
                                (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
#else
        return SavedFaults;
#endif
    }

private:
#if defined(__x86_64__)
    unsigned short X87Status = 0;
    unsigned int SseStatus = 0;
#else
    std::fexcept_t Saved;
    int SavedFaults = 0;
#endif
};

// Clears the sticky flags, when a fault flag is set, so that no earlier fault
// leaks into a computation.
inline void ClearFaults() {
    if (FaultsPending())
        ClearFaultFlags();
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

"""Prints the benchmarks of one run as a Markdown table, in yardsticks."""

import json
import sys

# What one iteration of each benchmark is, and whether it runs on the host's audio thread.
ITERATIONS = {
    "DenoiseFrame": ("10 ms frame", True),
    "FourClass": ("10 ms frame", True),
    "FourClassTracker": ("10 ms frame", True),
    "BinaryDetector1": ("10 ms frame", True),
    "BinaryDetector3": ("10 ms frame", True),
    "BinaryDetector4": ("10 ms frame", True),
    "SpectralUnetFrame": ("10 ms frame", True),
    "SoundDetectorBlock": ("10 ms block", True),
    "SoundDetectorBuild": ("10 ms block", True),
    "EnrolmentFrame": ("10 ms frame", True),
    "Embedding": ("one embedding", False),
    "LipsyncFrame": ("10 ms frame", False),
    "LightZeroPaiFrame": ("10 ms frame", False),
    "LightZeroPaiModule": ("10 ms frame", False),
    "SpeakerEmbedding": ("3 s window", False),
    "SpeakerOverlap": ("3 s window", False),
    "TalkTimeAnalysis": ("analysis", True),
    "StftRoundTrip": ("10 ms frame", True),
    "DiarizationFourHourMeeting": ("segment", False),
}


def figure(counters, name, digits=2):
    return f"{counters[name]:.{digits}f}" if name in counters else ""


def main(path):
    with open(path) as file:
        run = json.load(file)
    rows = [b for b in run["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    for b in rows:
        if b["name"] == "Yardstick/iterations:1":
            print(f"One yardstick in this run: {b['yardstick_us']:.1f} µs of CPU.\n")
    print("| benchmark | an iteration | yardsticks | p99 on the host's thread | Init ms | heap KB |")
    print("|---|---|---:|---:|---:|---:|")
    for b in rows:
        family = b["name"].split("/")[0]
        if family == "Yardstick":
            continue
        if b.get("error_occurred"):
            print(f"| {b['name']} | | {b.get('error_message', 'error')} | | | |")
            continue
        per, on_host = ITERATIONS.get(family, ("", False))
        if family == "DiarizationFourHourMeeting":
            hours = [b[f"hour{h}_yardsticks_per_segment"] for h in range(1, 5)]
            cost = " / ".join(f"{h:.0f}" for h in hours) + " (hours 1 to 4)"
            heap = f"{b['hour4_heap_MB'] * 1e6 / 1024:.0f}"
            print(f"| {b['name']} | {per} | {cost} | | | {heap} |")
            continue
        p99 = figure(b, "p99") if on_host else ""
        print(f"| {b['name']} | {per} | {figure(b, 'yardsticks')} | {p99} "
              f"| {figure(b, 'init_ms', 3)} | {figure(b, 'heap_kb', 0)} |")  # fmt: skip


if __name__ == "__main__":
    main(sys.argv[1])

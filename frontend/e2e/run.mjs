// End-to-end suite against the real core: not written yet.
console.log("no e2e yet");

/* global AudioWorkletProcessor, registerProcessor */
// The microphone recorder's audio worklet: it averages each frame over the
// input channels, collects the values in blocks of 4,096 and hands each block
// to the page with its memory transferred. "flush" sends what is buffered and
// answers "flushed", so the page gets the last partial block before it stops.
const BLOCK = 4096;

class TarnuPcmRecorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(BLOCK);
    this.count = 0;
    this.port.onmessage = (event) => {
      if (event.data && event.data.type === "flush") {
        this.send();
        this.port.postMessage({ type: "flushed" });
      }
    };
  }

  send() {
    if (this.count === 0) return;
    const samples = this.buffer.slice(0, this.count);
    this.buffer.fill(0);
    this.count = 0;
    this.port.postMessage({ type: "samples", samples }, [samples.buffer]);
  }

  process(inputs) {
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    let frames = 0;
    for (const channel of channels) frames = Math.max(frames, channel ? channel.length : 0);
    for (let frame = 0; frame < frames; frame += 1) {
      let sum = 0;
      for (const channel of channels) sum += (channel && channel[frame]) || 0;
      this.buffer[this.count] = sum / channels.length;
      this.count += 1;
      if (this.count === BLOCK) this.send();
    }
    return true;
  }
}

registerProcessor("tarnu-pcm-recorder", TarnuPcmRecorder);

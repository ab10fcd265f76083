// The stream message dispatcher: routes the transcript messages of the session's socket into the
// store. Task start, completion and errors are the session's own business (session.ts).
import type { Socket, StreamMessage } from '../socket';
import type { MessageHeader, SentencePayload } from '../types';

interface TranscriptSink {
  updateParagraphs: (payload: SentencePayload, header: MessageHeader) => void;
  markSilence: () => void;
}

let sink: (() => TranscriptSink) | null = null;
let dispatchedSocket: Socket | null = null;

const dispatcher = (message: unknown) => {
  const m = message as StreamMessage;
  const name = m.header?.name; // a raw-text frame throws here; the socket's guard logs it
  const target = sink?.();
  if (!target) return;
  switch (name) {
    case 'SentenceBegin':
    case 'TranscriptionResultChanged':
    case 'SentenceEnd':
      target.updateParagraphs(m.payload as unknown as SentencePayload, m.header as MessageHeader);
      break;
    case 'SilenceStopTranscription':
      target.markSilence();
      break;
    default:
      break;
  }
};

export function setDispatchTarget(target: () => TranscriptSink): void {
  sink = target;
}

/** Attaches the dispatcher to `socket` (moving it from the previous one). Idempotent. */
export function attachStreamDispatcher(socket: Socket | null): void {
  if (dispatchedSocket === socket) return;
  dispatchedSocket?.off('message', dispatcher);
  dispatchedSocket = socket;
  socket?.on('message', dispatcher);
}

// Waiting for the end of a task on one connection.
import type { Socket, StreamMessage } from '../socket';
import { serverError } from './serverErrors';

/** completed: "TranscriptionCompleted"; failed: the server refused the stop; lost: the connection closed. */
export type CompletionReason = 'completed' | 'failed' | 'timeout' | 'lost';

/**
 * Waits for "TranscriptionCompleted" on a socket, an error reply, its close, or the time-out, and
 * calls `done` once with the reason. Returns a cancel function.
 */
export function waitForCompletion(
  socket: Socket,
  timeoutMs: number,
  done: (r: CompletionReason) => void,
): () => void {
  let finished = false;
  const cancel = () => {
    finished = true;
    clearTimeout(timer);
    socket.off('message', onMessage);
    socket.off('disconnect', onClose);
  };
  const finish = (r: CompletionReason) => {
    if (finished) return;
    cancel();
    done(r);
  };
  const onMessage = (m: unknown) => {
    if ((m as StreamMessage | null)?.header?.name === 'TranscriptionCompleted') finish('completed');
    else if (serverError(m)?.kind === 'noTask') finish('failed');
  };
  const onClose = () => finish('lost');
  const timer = setTimeout(() => finish(socket.isOpen ? 'timeout' : 'lost'), timeoutMs);
  socket.on('message', onMessage);
  socket.on('disconnect', onClose);
  // A connection that is already gone will not answer.
  if (socket.ws === null || socket.ws.readyState >= WebSocket.CLOSING) queueMicrotask(() => finish('lost'));
  return cancel;
}

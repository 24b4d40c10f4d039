// The one way the interface talks to the core: command calls over the desktop bridge.

export * from './types';

export interface KestruneShellConfig {
  token: string;
  version: string;
}

declare global {
  interface Window {
    __KESTRUNE__?: KestruneShellConfig;
  }
}

interface Answer {
  id: number;
  ok: boolean;
  result?: unknown;
  error?: string;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: Error) => void;
}

/** True exactly when the page runs inside the desktop application. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__KESTRUNE__ !== undefined;
}

/** Failure of a command: its text is what the core answered. */
export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = 'CommandError';
  }
}

const RECONNECT_DELAY_MS = 500;

export type CommandFailureListener = (command: string, message: string) => void;

const failureListeners = new Set<CommandFailureListener>();

/**
 * Hears every command the core answers with an error, whoever sent it, so that one service can
 * react to what any screen ran into (a lost adapter). Answers the function that removes the listener.
 */
export function onCommandFailure(listener: CommandFailureListener): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

function reportFailure(command: string, message: string): void {
  for (const listener of [...failureListeners]) {
    try {
      listener(command, message);
    } catch (e) {
      console.error('[BRIDGE] failure listener failed:', e);
    }
  }
}

class BridgeConnection {
  private socket: WebSocket | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending & { cmd: string }>();
  private readonly queue: string[] = [];

  constructor(
    private readonly url: string,
    private readonly createSocket: (url: string) => WebSocket,
  ) {}

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    const message = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, cmd });
      this.send(message);
    });
  }

  private send(message: string): void {
    const socket = this.open();
    if (socket.readyState === WebSocket.OPEN) socket.send(message);
    else this.queue.push(message);
  }

  private open(): WebSocket {
    if (this.socket && this.socket.readyState <= WebSocket.OPEN) return this.socket;
    const socket = this.createSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      for (const message of this.queue.splice(0)) socket.send(message);
    };
    socket.onmessage = (event: MessageEvent) => this.receive(String(event.data));
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      // Calls in flight cannot be answered any more: fail them rather than hang.
      for (const [id, p] of this.pending) {
        p.reject(new CommandError(p.cmd, 'Connection to Kestrune core lost'));
        this.pending.delete(id);
      }
      if (this.queue.length > 0) setTimeout(() => this.open(), RECONNECT_DELAY_MS);
    };
    return socket;
  }

  private receive(text: string): void {
    let answer: Answer;
    try {
      answer = JSON.parse(text) as Answer;
    } catch {
      console.error('[BRIDGE] malformed answer', text);
      return;
    }
    const p = this.pending.get(answer.id);
    if (!p) {
      if (!answer.ok) console.error('[BRIDGE]', answer.error);
      return;
    }
    this.pending.delete(answer.id);
    if (answer.ok) {
      p.resolve(answer.result ?? null);
      return;
    }
    const message = answer.error ?? 'Unknown error';
    p.reject(new CommandError(p.cmd, message));
    reportFailure(p.cmd, message);
  }
}

let connection: BridgeConnection | null = null;

function bridge(): BridgeConnection {
  const config = window.__KESTRUNE__;
  if (!config) throw new Error('Not in desktop app');
  if (!connection) {
    const url = `ws://${window.location.host}/bridge?token=${encodeURIComponent(config.token)}`;
    connection = new BridgeConnection(url, (u) => new WebSocket(u));
  }
  return connection;
}

/** Calls a core command. Rejects with a CommandError carrying the core's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().call(cmd, args)) as T;
}

/** As invoke, but refuses at once outside the desktop application. */
export async function desktopInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopShell()) throw new Error('Not in desktop app');
  return invoke<T>(cmd, args);
}

/** The text an error carries: its message, or the string itself; empty when it carries neither. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

/**
 * What to show for a core error text. connect_adapter and detect_vehicle answer an error object
 * ({hint, message, needsHardwareCheck, recoverable}); its hint is the useful sentence, else its message.
 * Any other text is shown as it is.
 */
export function coreErrorText(text: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object') {
      const { hint, message } = parsed as { hint?: unknown; message?: unknown };
      if (typeof hint === 'string' && hint !== '') return hint;
      if (typeof message === 'string' && message !== '') return message;
    }
  } catch {
    // not the error object: plain text
  }
  return text;
}

/** For tests: a connection over a given socket factory. */
export function createBridgeConnection(url: string, createSocket: (url: string) => WebSocket) {
  return new BridgeConnection(url, createSocket);
}

/** For tests: forget the shared connection. */
export function resetBridgeForTests(): void {
  connection = null;
}

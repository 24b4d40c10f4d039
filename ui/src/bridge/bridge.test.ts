// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  CommandError,
  coreErrorText,
  createBridgeConnection,
  desktopInvoke,
  errorKind,
  errorMessage,
  isDesktopShell,
  onCommandFailure,
  resetBridgeForTests,
  type CoreError,
} from './index';

// A socket that records what is sent and lets the test answer.
class FakeSocket {
  static last: FakeSocket;
  readyState: number = WebSocket.CONNECTING;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.readyState = WebSocket.OPEN;
    this.onopen?.();
  }
  answer(message: object) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  close() {
    this.readyState = WebSocket.CLOSED;
    this.onclose?.();
  }
}

function connect() {
  return createBridgeConnection('ws://x/bridge?token=t', (url) => new FakeSocket(url) as unknown as WebSocket);
}

afterEach(() => {
  delete window.__KESTRUNE__;
  resetBridgeForTests();
});

describe('bridge', () => {
  it('knows whether it runs in the desktop shell', () => {
    expect(isDesktopShell()).toBe(false);
    window.__KESTRUNE__ = { token: 't', version: '0.4.1' };
    expect(isDesktopShell()).toBe(true);
  });

  it('refuses desktop calls outside the desktop shell', async () => {
    await expect(desktopInvoke('get_connection_status')).rejects.toThrow('Not in desktop app');
  });

  it('queues calls until open and matches answers by id, in any order; failures are heard by any listener', async () => {
    const heard: [string, CommandError][] = [];
    const stop = onCommandFailure((command, error) => heard.push([command, error]));
    const bridge = connect();
    const first = bridge.call('read_vin', {});
    const second = bridge.call('get_connection_status', {});
    const socket = FakeSocket.last;
    expect(socket.sent).toHaveLength(0);
    socket.open();
    expect(socket.sent.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: 'read_vin', args: {} },
      { id: 2, cmd: 'get_connection_status', args: {} },
    ]);
    socket.answer({ id: 2, ok: true, result: 'disconnected' });
    const notConnected: CoreError = {
      kind: 'AdapterNotConnected',
      message: 'Adapter not connected',
      hint: "Click 'Connect Adapter' to establish connection first.",
      recoverable: false,
      needsHardwareCheck: false,
    };
    socket.answer({ id: 1, ok: false, error: notConnected });
    await expect(second).resolves.toBe('disconnected');
    const failure = await first.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ command: 'read_vin', ...notConnected });
    expect(errorMessage(failure)).toBe('Adapter not connected');
    expect(heard).toEqual([['read_vin', failure]]);
    stop();
  });

  it('reads an error that is not the core error object as an internal failure', async () => {
    const bridge = connect();
    const call = bridge.call('read_vin', {});
    FakeSocket.last.open();
    FakeSocket.last.answer({ id: 1, ok: false, error: 'plain text' });
    await expect(call).rejects.toMatchObject({ kind: 'Internal', message: 'plain text', hint: '' });
  });

  it('fails calls in flight when the connection drops', async () => {
    const bridge = connect();
    const call = bridge.call('scan_modules', {});
    FakeSocket.last.open();
    FakeSocket.last.close();
    await expect(call).rejects.toMatchObject({ kind: 'Internal', message: 'Connection to Kestrune core lost' });
  });
});

const failed = (kind: CoreError['kind'], message: string, hint = '') => new CommandError('connect_adapter', { kind, message, hint });

describe('errorKind', () => {
  it.each<[string, unknown, CoreError['kind'] | null]>([
    ['a command failure', failed('NoData', 'No data received from module 726'), 'NoData'],
    ['a service error raised for one', new Error('Failed to read module 726: x', { cause: failed('ModuleError', 'x') }), 'ModuleError'],
    ['two causes deep', new Error('a', { cause: new Error('b', { cause: failed('Timeout', 'c') }) }), 'Timeout'],
    ['an error of the page itself', new Error('Module error code: 0x31 - Request out of range'), null],
    ['a text', 'Adapter not connected', null],
    ['nothing', undefined, null],
  ])('of %s', (_name, error, kind) => {
    expect(errorKind(error)).toBe(kind);
  });
});

describe('coreErrorText', () => {
  it.each<[string, unknown, string]>([
    ['the hint of an adapter failure', failed('PortOpenFailed', 'Failed to open serial port: /dev/x', 'Port is busy.'), 'Port is busy.'],
    ['the message when the hint is empty', failed('PortOpenFailed', 'Failed to open serial port: /dev/x'), 'Failed to open serial port: /dev/x'],
    ['the message of an argument error, not its hint', failed('InvalidArguments', 'Invalid port name', 'Check what was entered.'), 'Invalid port name'],
    ['the message of an error of the page', new Error('Connection timeout'), 'Connection timeout'],
    ['nothing for nothing', undefined, ''],
  ])('shows %s', (_name, error, shown) => {
    expect(coreErrorText(error)).toBe(shown);
  });
});

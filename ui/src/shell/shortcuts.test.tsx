import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  createShortcuts,
  findShortcut,
  shortcutLabel,
  TOGGLE_SHORTCUTS_HELP,
  useShortcuts,
  type KeyPress,
  type Shortcut,
  platformShortcut,
} from './shortcuts';

function press(key: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
}

describe('shortcut table', () => {
  const navigate = vi.fn();
  const table = createShortcuts(navigate);

  it.each([
    ['Ctrl+H', press('h', { ctrlKey: true }), '/'],
    ['Command+H', press('h', { metaKey: true }), '/'],
    ['Ctrl+Shift held as upper-case key is not Ctrl+H', press('H', { ctrlKey: true, shiftKey: true }), null],
    ['upper-case key with Ctrl', press('H', { ctrlKey: true }), '/'],
    ['Ctrl+A', press('a', { ctrlKey: true }), '/asbuilt'],
    ['Ctrl+D', press('d', { ctrlKey: true }), '/diagnostics'],
    ['Ctrl+M', press('m', { ctrlKey: true }), '/mods'],
    ['Ctrl+B', press('b', { ctrlKey: true }), '/backups'],
    ['Command+V', press('v', { metaKey: true }), '/vehicle'],
    ['Ctrl+,', press(',', { ctrlKey: true }), '/settings'],
    ['H without Ctrl', press('h'), null],
    ['Ctrl+Alt+H', press('h', { ctrlKey: true, altKey: true }), null],
    ['Ctrl+Shift+R stays with the emergency restore', press('R', { ctrlKey: true, shiftKey: true }), null],
  ])('%s', (_name, keys, path) => {
    navigate.mockClear();
    findShortcut(keys, table)?.action();
    if (path === null) expect(navigate).not.toHaveBeenCalled();
    else expect(navigate).toHaveBeenCalledWith(path);
  });

  it('Shift+? toggles the help overlay and a plain ? does not', () => {
    const toggled = vi.fn();
    window.addEventListener(TOGGLE_SHORTCUTS_HELP, toggled);
    findShortcut(press('?', { shiftKey: true }), table)?.action();
    expect(findShortcut(press('?'), table)).toBeUndefined();
    expect(findShortcut(press('?', { shiftKey: true, ctrlKey: true }), table)).toBeUndefined();
    window.removeEventListener(TOGGLE_SHORTCUTS_HELP, toggled);
    expect(toggled).toHaveBeenCalledTimes(1);
  });

  it('leaves typing and editing chords to text fields but still navigates from them', () => {
    const input = document.createElement('input');
    const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
    expect(findShortcut(press('?', { shiftKey: true, target: input }), table)).toBeUndefined();
    expect(findShortcut(press('v', { ctrlKey: true, target: input }), table)).toBeUndefined();
    expect(findShortcut(press('a', { metaKey: true, target: input }), table)).toBeUndefined();
    expect(findShortcut(press('h', { ctrlKey: true, target: input }), table)?.description).toBe('Go to Dashboard');
    expect(findShortcut(press('v', { ctrlKey: true, target: checkbox }), table)?.description).toBe('Go to Vehicle Profile');
  });

  it('labels keys as held modifiers then the upper-case key', () => {
    expect(table.map(shortcutLabel)).toEqual([
      'Ctrl+H',
      'Ctrl+A',
      'Ctrl+D',
      'Ctrl+M',
      'Ctrl+B',
      'Ctrl+V',
      'Ctrl+,',
      'Ctrl+K',
      'Shift+?',
    ]);
    expect(shortcutLabel({ key: 'x', ctrl: true, alt: true, shift: true, description: '', action: () => {} })).toBe(
      'Ctrl+Alt+Shift+X',
    );
  });
});

describe('window listener', () => {
  function Listen({ table }: { table: Shortcut[] }) {
    useShortcuts(table);
    return <input placeholder="Search mods..." />;
  }

  it('runs only the first matching entry and suppresses the default action', () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <Listen
        table={[
          { key: 'h', ctrl: true, description: 'first', action: first },
          { key: 'H', ctrl: true, description: 'second', action: second },
        ]}
      />,
    );
    const event = new KeyboardEvent('keydown', { key: 'h', ctrlKey: true, cancelable: true });
    window.dispatchEvent(event);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it('Ctrl+K focuses the search field, and without one only suppresses the default', () => {
    const table = createShortcuts(() => {});
    const { getByPlaceholderText, unmount } = render(<Listen table={table} />);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true }));
    expect(getByPlaceholderText('Search mods...')).toHaveFocus();
    unmount();

    function NoSearch() {
      useShortcuts(table);
      return <input placeholder="VIN Number" />;
    }
    render(<NoSearch />);
    const event = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(document.body);
  });
});

describe('platformShortcut', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '⌘+M'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Ctrl+M'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Ctrl+M'],
  ])('names the modifier as %s knows it', (platform, label) => {
    expect(platformShortcut('Ctrl+M', platform)).toBe(label);
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModSummary, RiskLevel } from '../data/modTypes';
import type { ByteChange, ModPreview } from '../services/modEngine';
import { CautionDialog, UNCONFIRMED_NOTICE } from './CautionDialog';

const YELLOW_ACK = /I understand the risks and warnings/;
const RED_ACK = /I understand this is a HIGH RISK modification/;

function change(byteIndex: number, description = `Setting ${byteIndex}`): ByteChange {
  return {
    module: 'BCM',
    moduleAddress: '726',
    network: 'MS-CAN',
    address: `726-43-0${byteIndex}`,
    block: 0x43,
    byteIndex,
    currentValue: `0${byteIndex} 5A`,
    newValue: `1${byteIndex} 5A`,
    description,
  };
}

function summary(riskLevel: RiskLevel, extra: Partial<ModSummary> = {}): ModSummary {
  return {
    id: 'double-honk-delete',
    name: 'Double Honk Delete',
    description: 'No horn chirp on lock',
    category: 'comfort',
    riskLevel,
    modules: ['BCM'],
    applied: false,
    confirmed: true,
    fitsVehicle: true,
    models: ['F-150'],
    warnings: ['Horn still sounds for the alarm'],
    ...extra,
  };
}

function preview(changes: ByteChange[], direction: 'apply' | 'remove' = 'apply'): ModPreview {
  return { modId: 'double-honk-delete', changes, affectedModules: ['BCM'], estimatedTimeSeconds: 2, alreadyApplied: false, direction };
}

function renderDialog(mod: ModSummary, p: ModPreview, busy = false) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  const view = render(<CautionDialog mod={mod} preview={p} onConfirm={onConfirm} onCancel={onCancel} busy={busy} />);
  return { ...view, onConfirm, onCancel };
}

const dialog = () => screen.getByRole('dialog');
const button = (name: string) => within(dialog()).getByRole('button', { name });
const tick = (label: RegExp) => fireEvent.click(screen.getByRole('checkbox', { name: label }));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('confirm rules by risk level', () => {
  it.each([
    {
      risk: 'low' as const,
      title: 'Apply Modification',
      subtitle: 'Ready to apply Double Honk Delete?',
      confirm: 'Apply Mod',
      unlock: () => {},
    },
    {
      risk: 'medium' as const,
      title: 'Caution Required',
      subtitle: 'This modification requires additional confirmation',
      confirm: 'Proceed with Caution',
      unlock: () => tick(YELLOW_ACK),
    },
    {
      risk: 'high' as const,
      title: '⚠️ HIGH RISK MODIFICATION',
      subtitle: 'This modification requires expert knowledge',
      confirm: 'Apply High-Risk Mod',
      unlock: () => {
        tick(RED_ACK);
        advance(30_000);
        fireEvent.change(screen.getByLabelText('Type CONFIRM to proceed:'), { target: { value: 'CONFIRM' } });
      },
    },
  ])('$risk: "$title", "$confirm" enabled only once its conditions hold', ({ risk, title, subtitle, confirm, unlock }) => {
    const { onConfirm } = renderDialog(summary(risk), preview([change(1)]));
    expect(dialog()).toHaveAccessibleName(title);
    expect(dialog()).toHaveTextContent(subtitle);
    if (risk === 'low') expect(button(confirm)).toBeEnabled();
    else expect(button(confirm)).toBeDisabled();

    unlock();
    expect(button(confirm)).toBeEnabled();
    fireEvent.click(button(confirm));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('red: the cooldown counts down once in one-second steps and gates the CONFIRM field, which takes only the exact word; Enter there applies', () => {
    const mod = summary('high');
    const p = preview([change(1)]);
    const { rerender, unmount, onConfirm } = renderDialog(mod, p);
    tick(RED_ACK);
    expect(screen.getByText('Safety Cooldown')).toBeInTheDocument();
    expect(screen.getByTestId('cooldown-seconds')).toHaveTextContent('30');
    advance(1000);
    expect(screen.getByTestId('cooldown-seconds')).toHaveTextContent('29');

    // A re-render while open (e.g. busy toggling) does not restart the countdown.
    rerender(<CautionDialog mod={mod} preview={p} onConfirm={onConfirm} onCancel={() => {}} busy={false} />);
    advance(28_000);
    expect(screen.getByTestId('cooldown-seconds')).toHaveTextContent('1');
    expect(screen.queryByLabelText('Type CONFIRM to proceed:')).toBeNull();
    expect(button('Apply High-Risk Mod')).toBeDisabled();

    advance(1000);
    expect(screen.queryByText('Safety Cooldown')).toBeNull();
    const field = screen.getByLabelText('Type CONFIRM to proceed:');
    expect(field).toHaveAttribute('placeholder', 'Type CONFIRM in all caps');
    for (const typed of ['CONFIR', 'confirm', 'Confirm', ' CONFIRM']) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field).toHaveValue(typed);
      expect(button('Apply High-Risk Mod')).toBeDisabled();
      fireEvent.keyDown(field, { key: 'Enter' });
    }
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'CONFIRM' } });
    expect(button('Apply High-Risk Mod')).toBeEnabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledTimes(1);

    // Unticking takes the permission back.
    tick(RED_ACK);
    expect(button('Apply High-Risk Mod')).toBeDisabled();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('closing the red dialog mid-countdown cancels its timer', () => {
    const { unmount } = renderDialog(summary('high'), preview([change(1)]));
    advance(5000);
    unmount();
    // Only the countdown repeats: once pending timers have run, nothing may be left.
    act(() => vi.runOnlyPendingTimers());
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('byte changes and notices', () => {
  const five = [1, 2, 3, 4, 5].map((i) => change(i));

  it.each([
    ['low', 'apply'],
    ['medium', 'apply'],
    ['high', 'apply'],
    ['high', 'remove'],
  ] as const)('%s risk, %s: every byte to be written is listed with module, address and bytes', (risk, direction) => {
    renderDialog(summary(risk), preview(five, direction));
    const rows = within(screen.getByRole('list', { name: 'Bytes to be written' })).getAllByRole('listitem');
    expect(rows).toHaveLength(5);
    rows.forEach((row, i) => {
      const c = five[i];
      expect(row).toHaveTextContent(`BCM - ${c.description}`);
      expect(row).toHaveTextContent(c.address);
      expect(row).toHaveTextContent(`${c.currentValue}→${c.newValue}`);
    });
  });

  it('green summarises at most three changes in words (checksums aside), but still lists every byte', () => {
    const checksum = { ...change(7, 'Checksum of block 43'), isChecksum: true };
    renderDialog(summary('low'), preview([...five, checksum]));
    expect(screen.getByText('Changes to be made:')).toBeInTheDocument();
    expect(screen.getByText('+ 2 more changes')).toBeInTheDocument();
    expect(within(screen.getByRole('list', { name: 'Bytes to be written' })).getAllByRole('listitem')).toHaveLength(6);
    expect(screen.getByText('Low risk - easily reversible')).toBeInTheDocument();
    expect(screen.getByText('Automatic backup will be created before applying')).toBeInTheDocument();
  });

  it('red names the modules and the number of parameters; the warnings are shown at yellow and red', () => {
    renderDialog(summary('high'), preview([change(1)]));
    expect(screen.getByText('🛑 CRITICAL WARNINGS')).toBeInTheDocument();
    expect(screen.getByText('Horn still sounds for the alarm')).toBeInTheDocument();
    expect(screen.getByText('Modules to be Modified:')).toBeInTheDocument();
    expect(screen.getByText('1 parameter will be modified')).toBeInTheDocument();
  });

  it.each(['low', 'medium', 'high'] as const)('%s: unconfirmed values are said plainly, confirmed ones are not', (risk) => {
    const { unmount } = renderDialog(summary(risk, { confirmed: false }), preview([change(1)]));
    expect(screen.getByText(UNCONFIRMED_NOTICE)).toBeInTheDocument();
    unmount();
    renderDialog(summary(risk), preview([change(1)]));
    expect(screen.queryByText(UNCONFIRMED_NOTICE)).toBeNull();
  });
});

describe('remove mode, busy and Escape', () => {
  it('removal asks for no acknowledgement at any level and reads as a removal', () => {
    const { onConfirm } = renderDialog(summary('high'), preview([change(1)], 'remove'));
    expect(dialog()).toHaveAccessibleName('Remove Modification');
    expect(dialog()).toHaveTextContent('Write the original values back?');
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByText('Safety Cooldown')).toBeNull();
    fireEvent.click(button('Remove Mod'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['apply', 'Applying...'],
    ['remove', 'Removing...'],
  ] as const)('busy %s: "%s", both buttons disabled and Escape ignored', (direction, label) => {
    const { onCancel } = renderDialog(summary('low'), preview([change(1)], direction), true);
    expect(button(label)).toBeDisabled();
    expect(button('Cancel')).toBeDisabled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('Escape and Cancel cancel when not busy', () => {
    const { onCancel } = renderDialog(summary('medium'), preview([change(1)]));
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(button('Cancel'));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});

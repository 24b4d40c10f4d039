import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AdapterSwitchHint, type RequiredBus } from './AdapterSwitchHint';

describe('AdapterSwitchHint', () => {
  it.each<{ required: RequiredBus; title: string; text: string; knob: string | null }>([
    {
      required: 'both',
      title: 'Both CAN Buses Required',
      text: "This modification affects modules on both HS-CAN and MS-CAN. You'll need to flip the adapter switch partway through. Kestrune will tell you when.",
      knob: null,
    },
    {
      required: 'MS-CAN',
      title: 'Set adapter switch to MS',
      text: 'This feature uses MS-CAN — body modules (lights, locks, windows, interior). Check the physical toggle switch on your OBD adapter.',
      knob: 'MS',
    },
    {
      required: 'HS-CAN',
      title: 'Set adapter switch to HS',
      text: 'This feature uses HS-CAN — engine & drivetrain (PCM, transmission, ABS). Check the physical toggle switch on your OBD adapter.',
      knob: 'HS',
    },
  ])('$required: "$title" and the switch drawn at $knob', ({ required, title, text, knob }) => {
    render(<AdapterSwitchHint required={required} />);
    const hint = screen.getByTestId('adapter-switch-hint');
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(hint.textContent?.replace(/\s+/g, ' ')).toContain(text);
    const drawing = screen.queryByRole('img');
    if (knob === null) {
      expect(drawing).toBeNull();
    } else {
      expect(drawing).toHaveAccessibleName(`Adapter switch set to ${knob}`);
      expect(drawing).toHaveAttribute('data-switch-position', knob);
    }
  });
});
